// Stand-in until the HLS and DASH engines are linked in: every stream address
// gets a clear keyed error instead of being fetched as a plain file.
#include "lib/streaming.h"

namespace kvd {

Error streaming_missing(bool dash) {
  return dash ? Error::keyed("err.dash_bad", {"DASH indirme bu surumde yok"})
              : Error::keyed("err.hls_bad", {"HLS indirme bu surumde yok"});
}

std::optional<Result<HlsProbe>> probe_hls(const std::string&, const DownloadOptions&) { return std::nullopt; }

std::optional<Result<std::string>> probe_dash(const std::string&, const DownloadOptions&, const std::string&) {
  return std::nullopt;
}

Status download_hls(const std::string&, const std::filesystem::path&, const DownloadOptions&, Progress&) {
  return fail(streaming_missing(false));
}

Status download_dash(const std::string&, const std::filesystem::path&, const DownloadOptions&, Progress&) {
  return fail(streaming_missing(true));
}

}  // namespace kvd
