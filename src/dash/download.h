#pragma once
// The DASH branch of the engine: the manifest, one segment-list run per track
// (video first), the merge or an audio side file, then the subtitles.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dash/mpd.h"
#include "download/options.h"

namespace kvd::dash {

// Pieces of a whole-file representation fetched with byte ranges.
inline constexpr std::uint64_t WHOLE_FILE_PIECE = 8ull << 20;

Result<DashManifest> fetch_mpd(std::string_view url, const DownloadOptions& options,
                               std::stop_token stop = {});

// The proposed name with the extension of the manifest's main track.
std::string dash_output_name(std::string_view proposed, const DashManifest& manifest);

// Bytes the track promises: bandwidth / 8 times duration.
std::uint64_t track_estimate(const DashTrack& track);

// The ranged pieces of a `size`-byte file at `url`, in order.
hls::MediaPlaylist ranged_pieces(const std::string& url, std::uint64_t size, double duration,
                                 std::uint64_t piece = WHOLE_FILE_PIECE);

// Working files stay after a failure so that the next run resumes.
Status download_dash(std::string_view url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress);

}  // namespace kvd::dash
