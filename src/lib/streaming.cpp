// The streaming engines as the probe and the dispatcher call them.
#include "lib/streaming.h"

#include "dash/download.h"
#include "hls/download.h"
#include "hls/master.h"

namespace kvd {

// The flag picks both the error key and its fixed text.
Error streaming_missing(bool dash) {
  return dash ? Error::keyed("err.dash_bad", {"DASH indirme bu surumde yok"})
              : Error::keyed("err.hls_bad", {"HLS indirme bu surumde yok"});
}

// The outer optional always holds a value here: a failed resolve travels as an error inside it,
// and a success carries only the playlist's ended flag.
std::optional<Result<HlsProbe>> probe_hls(const std::string& url, const DownloadOptions& options,
                                          const std::atomic<bool>* stop) {
  auto source = hls::resolve_hls_playlist(url, options, stop);
  if (!source) return Result<HlsProbe>(fail(source.error()));
  return Result<HlsProbe>(HlsProbe{source->playlist.ended});
}

// The manifest has to be fetched first, because the output name is derived from it together with
// the given name.
std::optional<Result<std::string>> probe_dash(const std::string& url, const DownloadOptions& options,
                                              const std::string& name, const std::atomic<bool>* stop) {
  auto manifest = dash::fetch_mpd(url, options, stop);
  if (!manifest) return Result<std::string>(fail(manifest.error()));
  return Result<std::string>(dash::dash_output_name(name, *manifest));
}

// The hls:: qualifier is essential: without it the call would find this function and recurse.
Status download_hls(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                    Progress& progress) {
  return hls::download_hls(url, dest, options, progress);
}

// Forwards to the function of the same name in dash, whose status is returned unchanged.
Status download_dash(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress) {
  return dash::download_dash(url, dest, options, progress);
}

}  // namespace kvd
