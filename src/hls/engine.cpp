#include "hls/engine.h"

#include "engine/streaming.h"
#include "hls/download.h"
#include "hls/master.h"

namespace kvd::hls {

namespace {

Result<HlsProbe> probe(const std::string& url, const DownloadOptions& options, std::stop_token stop) {
  auto source = hls::resolve_hls_playlist(url, options, stop);
  if (!source) return fail(source.error());
  return HlsProbe{source->playlist.ended};
}

Status download(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                Progress& progress) {
  return hls::download_hls(url, dest, options, progress);
}

constexpr HlsEngine ENGINE{probe, download};

}  // namespace

void register_engine() { provide_hls(&ENGINE); }

}  // namespace kvd::hls
