#pragma once
// Merges a WebM video file and a WebM audio file into one WebM without
// decoding: the video's EBML header, Info and track, the audio track under
// the next track number, a SeekHead and Cues of our own, and the clusters of
// both interleaved by cluster time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "media/bytes.h"
#include "webm/ebml.h"

namespace kvd::media {

struct ClusterRef {
  std::uint64_t timecode = 0;  // in the file's TimecodeScale units
  std::uint64_t payload_offset = 0;
  std::uint64_t payload_size = 0;
};

struct WebmScan {
  Bytes ebml_header;  // the whole EBML element
  Bytes info;         // the whole Info element
  Bytes track_entry;  // the whole single TrackEntry
  std::vector<ClusterRef> clusters;
  std::uint64_t timecode_scale = 1000000;
  std::uint64_t track_number = 0;
};

struct MergedCluster : ClusterRef {
  bool from_audio = false;
};

// Nothing when the file is not usable for merging.
Result<std::optional<WebmScan>> scan_webm(const std::filesystem::path& path);

std::uint64_t timecode_scale_of(ByteView info);
std::uint64_t max_cluster_timecode(std::span<const ClusterRef> video, std::span<const ClusterRef> audio);
// The Info element without its Duration, then the given Duration as an 8-byte double.
std::optional<Bytes> rebuild_info(ByteView info, double duration);
// Seek entries for Info, Tracks and Cues, positions counted from the Segment payload.
Bytes seek_head_entries(std::uint64_t info, std::uint64_t tracks, std::uint64_t cues);
Bytes build_seek_head(std::uint64_t info, std::uint64_t tracks, std::uint64_t cues);
// Rewrites the track number of every block of `old_track`; false on a block
// with no payload byte.
bool renumber_blocks(std::span<std::uint8_t> payload, std::uint64_t old_track, std::uint64_t new_track);

// True: merged; false: not mergeable (kept as two files by the caller).
Result<bool> mux_webm_av(const std::filesystem::path& video, const std::filesystem::path& audio,
                         const std::filesystem::path& output, double duration);

}  // namespace kvd::media
