#include "hls/engine.h"

#include "engine/streaming.h"
#include "hls/download.h"
#include "hls/master.h"

namespace kvd::hls {

namespace {

Result<HlsProbe> probe(const std::string& url, const DownloadOptions& options, std::stop_token stop) {
  auto resolved = hls::resolve_hls(url, options, stop);
  if (resolved.source) return HlsProbe{resolved.source->playlist.ended, true};
  const Error& e = resolved.source.error();
  // Below a master playlist the address is a stream for certain: saving its text as
  // the download would hide the failure.
  if (resolved.master || e.has_key("err.hls_crypto") || e.is_cancelled()) return fail(e);
  return HlsProbe{true, false};
}

Status download(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                Progress& progress) {
  return hls::download_hls(url, dest, options, progress);
}

constexpr HlsEngine ENGINE{probe, download};

}  // namespace

void register_engine() { provide_hls(&ENGINE); }

}  // namespace kvd::hls
