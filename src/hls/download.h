#pragma once
// The HLS branch of the engine: one stream address into one media file, with
// its audio side file and subtitle files beside it.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "download/options.h"
#include "hls/master.h"

namespace kvd::hls {

// Success leaves the media file at `dest`, or at `final_dest` of the progress
// when the transport stream had to be kept. Working files stay after a failure
// so that the next attempt resumes.
Status download_hls(std::string_view url, const std::filesystem::path& dest, const DownloadOptions& options,
                    Progress& progress);

// "{stem}.audio.{ext}" beside `base`: m4a for fragmented MP4, aac for segments
// named *.aac, else ts.
std::filesystem::path audio_side_path(const std::filesystem::path& base, const MediaPlaylist& audio);

struct LiveTiming {
  std::chrono::milliseconds min_wait{1000};
  std::chrono::milliseconds max_wait{10000};
};

// The wait before the next refresh of a live playlist.
std::chrono::milliseconds live_interval(const MediaPlaylist& playlist, const LiveTiming& timing = {});

// Records a live stream into the video data file until it ends, is stopped or
// cannot be refreshed six times in a row, then finishes what was recorded.
Status record_live_hls(std::string_view url, const std::filesystem::path& dest, const DownloadOptions& options,
                       Progress& progress, const HlsSource& source, const LiveTiming& timing = {});

}  // namespace kvd::hls
