// The streaming engines as the probe and the dispatcher call them. Until the
// DASH engine is linked in, its addresses get a clear keyed error instead of
// being fetched as a plain file.
#include "lib/streaming.h"

#include "hls/download.h"
#include "hls/master.h"

namespace kvd {

Error streaming_missing(bool dash) {
  return dash ? Error::keyed("err.dash_bad", {"DASH indirme bu surumde yok"})
              : Error::keyed("err.hls_bad", {"HLS indirme bu surumde yok"});
}

std::optional<Result<HlsProbe>> probe_hls(const std::string& url, const DownloadOptions& options) {
  auto source = hls::resolve_hls_playlist(url, options);
  if (!source) return Result<HlsProbe>(fail(source.error()));
  return Result<HlsProbe>(HlsProbe{source->playlist.ended});
}

std::optional<Result<std::string>> probe_dash(const std::string&, const DownloadOptions&, const std::string&) {
  return std::nullopt;
}

Status download_hls(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                    Progress& progress) {
  return hls::download_hls(url, dest, options, progress);
}

Status download_dash(const std::string&, const std::filesystem::path&, const DownloadOptions&, Progress&) {
  return fail(streaming_missing(true));
}

}  // namespace kvd
