#pragma once
// EBML elements as the WebM merge reads and writes them: headers built with
// an 8-byte size field, children listed from a byte buffer, headers read one
// at a time from a file.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "media/bytes.h"
#include "media/media_file.h"

namespace kvd::media {

inline constexpr std::uint32_t EBML_ID = 0x1A45DFA3;
inline constexpr std::uint32_t SEGMENT_ID = 0x18538067;
inline constexpr std::uint32_t SEEK_HEAD_ID = 0x114D9B74;
inline constexpr std::uint32_t SEEK_ID = 0x4DBB;
inline constexpr std::uint32_t SEEK_ID_ID = 0x53AB;
inline constexpr std::uint32_t SEEK_POSITION_ID = 0x53AC;
inline constexpr std::uint32_t INFO_ID = 0x1549A966;
inline constexpr std::uint32_t TIMECODE_SCALE_ID = 0x2AD7B1;
inline constexpr std::uint32_t DURATION_ID = 0x4489;
inline constexpr std::uint32_t TRACKS_ID = 0x1654AE6B;
inline constexpr std::uint32_t TRACK_ENTRY_ID = 0xAE;
inline constexpr std::uint32_t TRACK_NUMBER_ID = 0xD7;
inline constexpr std::uint32_t TRACK_UID_ID = 0x73C5;
inline constexpr std::uint32_t CLUSTER_ID = 0x1F43B675;
inline constexpr std::uint32_t TIMECODE_ID = 0xE7;
inline constexpr std::uint32_t BLOCK_GROUP_ID = 0xA0;
inline constexpr std::uint32_t BLOCK_ID = 0xA1;
inline constexpr std::uint32_t SIMPLE_BLOCK_ID = 0xA3;
inline constexpr std::uint32_t CUES_ID = 0x1C53BB6B;
inline constexpr std::uint32_t CUE_POINT_ID = 0xBB;
inline constexpr std::uint32_t CUE_TIME_ID = 0xB3;
inline constexpr std::uint32_t CUE_TRACK_POSITIONS_ID = 0xB7;
inline constexpr std::uint32_t CUE_TRACK_ID = 0xF7;
inline constexpr std::uint32_t CUE_CLUSTER_POSITION_ID = 0xF1;

// The header this merge writes: the ID in its shortest bytes and an 8-byte size.
Bytes ebml_element_header(std::uint32_t id, std::uint64_t size);
Bytes ebml_element(std::uint32_t id, ByteView payload);
Bytes ebml_uint_element(std::uint32_t id, std::uint64_t value);  // 8 bytes
void append_id(ByteWriter& w, std::uint32_t id);                // shortest bytes

struct ElementSpan {
  std::size_t payload_start = 0;
  std::uint32_t id = 0;  // marker bits kept
  std::size_t payload_end = 0;
};
// The complete elements that follow each other from offset 0; stops quietly
// at the first one that cannot be read whole.
std::vector<ElementSpan> ebml_children(ByteView bytes);

// An unsigned big-endian value from its first (at most 8) bytes; empty reads as 0.
std::uint64_t ebml_uint(ByteView bytes, std::size_t start, std::size_t end);

// Chapters, SeekHead, Tags, Info, Tracks, Attachments, Cues and Cluster.
bool is_top_level_id(std::uint32_t id);

struct ElementHeader {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  std::uint32_t length = 0;  // of the header in bytes
  bool known_size = true;
};
// Nothing at the end of the file; a bad header is the invalid-data error "webm".
Result<std::optional<ElementHeader>> read_element_header(BufferedReader& reader);
// Exactly `length` bytes from `offset`; above 256 MiB is the invalid-data error "webm".
Result<Bytes> read_webm_range(BufferedReader& reader, std::uint64_t offset, std::uint64_t length);

inline constexpr std::uint64_t MAX_WEBM_RANGE = 256 * MIB;

}  // namespace kvd::media
