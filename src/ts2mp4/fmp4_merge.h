#pragma once
// Joins a fragmented-MP4 video file and a fragmented-MP4 audio file into one
// fragmented MP4 with two tracks, without touching the media data: one ftyp,
// one merged moov, then the fragments of both interleaved by decode time.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/bytes.h"
#include "media/media_file.h"

namespace kvd::media {

// Boxes read into memory (moov, moof, ftyp) are refused above this size.
inline constexpr std::uint64_t MAX_BOX_READ = 64 * MIB;

struct BoxEntry {
  std::uint64_t offset = 0;  // of the box's first byte, in its file or buffer
  std::uint32_t header = 8;  // 8, or 16 with a 64-bit size
  std::uint64_t size = 0;    // whole box
  std::array<char, 4> type{};

  bool is(std::string_view t) const { return std::string_view(type.data(), 4) == t; }
  std::uint64_t payload() const { return offset + header; }
  std::uint64_t end() const { return offset + size; }
};

// The boxes of a whole file; a bad box header is the invalid-data error "mp4".
Result<std::vector<BoxEntry>> list_top_level_boxes(const InputFile& file);
std::vector<BoxEntry> boxes_of_type(std::span<const BoxEntry> boxes, std::string_view type);
// The single ftyp, when there is exactly one.
std::optional<BoxEntry> find_ftyp(std::span<const BoxEntry> boxes);
// A box's bytes; more than 64 MiB is the invalid-data error "mp4".
Result<Bytes> read_box_at(const InputFile& file, std::uint64_t offset, std::uint64_t length);
// The boxes that follow each other from `start` to the end of `buf`; nothing when one does not fit.
std::optional<std::vector<BoxEntry>> list_child_boxes(ByteView buf, std::size_t start);
std::optional<BoxEntry> find_child_box(ByteView buf, std::size_t start, std::string_view type);

struct FragTrack {
  Bytes moov;
  std::vector<BoxEntry> moov_children;  // offsets inside `moov`
  std::size_t trak_offset = 0;
  std::size_t trak_size = 0;
  std::uint32_t timescale = 1;
};
std::optional<FragTrack> parse_fmp4_track(Bytes moov, std::size_t header);

// The two-track moov; `duration` in seconds (0 or not finite when unknown).
std::optional<Bytes> merge_moov(const FragTrack& video, const FragTrack& audio, double duration);

struct Fragment {
  bool has_time = false;
  double time = 0;  // seconds
  std::uint64_t moof_offset = 0;
  std::uint32_t moof_header = 8;
  std::uint64_t moof_size = 0;
  std::uint64_t end = 0;  // just past the last box of the fragment
};
Result<std::vector<Fragment>> list_fragments(const InputFile& file, std::span<const BoxEntry> boxes,
                                             std::uint32_t timescale);

// Patches a moof in place for its new sequence number, track and position.
bool rewrite_moof(std::span<std::uint8_t> moof, std::size_t header, std::uint32_t sequence, std::uint32_t track_id,
                  std::uint64_t input_offset, std::uint64_t output_offset);

// True: the output is complete and on disk; false: these inputs cannot be
// merged this way (no output is left behind).
Result<bool> mux_fmp4_av(const std::filesystem::path& video, const std::filesystem::path& audio,
                         const std::filesystem::path& output, double duration);

}  // namespace kvd::media
