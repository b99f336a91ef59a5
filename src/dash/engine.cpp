#include "dash/engine.h"

#include "dash/download.h"
#include "engine/streaming.h"

namespace kvd::dash {

namespace {

Result<std::string> probe(const std::string& url, const DownloadOptions& options, const std::string& name,
                          std::stop_token stop) {
  auto manifest = dash::fetch_mpd(url, options, stop);
  if (!manifest) return fail(manifest.error());
  return dash_output_name(name, *manifest);
}

Status download(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                Progress& progress) {
  return dash::download_dash(url, dest, options, progress);
}

constexpr DashEngine ENGINE{probe, download};

}  // namespace

void register_engine() { provide_dash(&ENGINE); }

}  // namespace kvd::dash
