#pragma once
// The last step of an HLS download: the transport stream becomes an MP4 file
// when one was asked for, else the data file simply becomes the destination.
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "download/options.h"

namespace kvd::hls {

// The file name's extension (after a "." that is not its first character) is "mp4" in any case.
bool ends_in_mp4(const std::filesystem::path& dest);

// `path` when nothing stands there, else "stem (2).ext", "stem (3).ext", ...
std::filesystem::path free_path(const std::filesystem::path& path);

// `data_path` holds MPEG-TS when `is_ts`. When the remux to MP4 is impossible the
// result keeps the transport stream under the name with "ts" as its extension,
// and that name is published in `final_dest` of the progress.
Status finish_hls(const std::filesystem::path& data_path, const std::filesystem::path& dest, bool is_ts,
                  const DownloadOptions& options, Progress& progress);

}  // namespace kvd::hls
