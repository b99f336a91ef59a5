#include "engine/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/segmented.h"
#include "engine/streaming.h"

namespace kvd {

Status download_dispatch(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                         Progress& progress, const ProbeInfo& probe) {
  if (probe.is_hls) return download_hls(url, dest, options, progress);
  if (probe.is_dash) return download_dash(url, dest, options, progress);
  if (auto r = download_segmented(url, dest, options, progress, probe); !r) return r;
  if (options.keep_server_date && probe.last_modified) {
    // Only the modification time; a failure leaves the time of writing.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*probe.last_modified), 0}};
    (void)::utimensat(AT_FDCWD, dest.c_str(), times, 0);
  }
  return {};
}

}  // namespace kvd
