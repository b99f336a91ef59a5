#pragma once
// The boxes of the moov the remuxer writes, one small type each: the fields
// that vary, and write() for the whole box.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "media/bytes.h"

namespace kvd::media {

struct FtypBox {  // isom, minor 0x200, isom iso2 avc1 mp41
  Bytes write() const;
};

struct MvhdBox {
  std::uint64_t duration = 0;  // ms
  std::uint32_t next_track_id = 1;
  Bytes write() const;
};

struct TkhdBox {
  std::uint32_t track_id = 1;
  std::uint64_t duration = 0;  // ms
  std::optional<std::pair<std::uint16_t, std::uint16_t>> video_size;  // none: audio
  Bytes write() const;
};

// The edit list, wrapped in its edts.
struct EdtsBox {
  std::optional<std::uint32_t> empty_edit_ms;  // the start delay, when there is one
  std::uint32_t media_ms = 0;
  std::uint32_t media_time = 0;
  Bytes write() const;
};

struct MdhdBox {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  Bytes write() const;
};

struct HdlrBox {
  bool video = true;
  Bytes write() const;
};

// dinf with a dref holding one self-contained url entry.
struct DinfBox {
  Bytes write() const;
};

struct StsdBox {
  ByteView entry;  // the one sample entry
  Bytes write() const;
};

struct AvcCBox {
  ByteView sps;
  ByteView pps;
  // chroma_format_idc and the two bit depths, written for the high profiles.
  std::optional<std::array<std::uint8_t, 3>> high_profile;
  Bytes write() const;
};

struct Avc1Box {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  ByteView avcc;
  Bytes write() const;
};

struct EsdsBox {
  std::uint32_t buffer_size = 0;
  std::uint32_t bitrate = 0;
  std::uint16_t audio_config = 0;  // AudioSpecificConfig
  Bytes write() const;
};

struct Mp4aBox {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  ByteView esds;
  Bytes write() const;
};

// stts or ctts: runs of equal values.
struct RunLengthBox {
  std::string_view type;
  std::span<const std::uint32_t> values;
  Bytes write() const;
};

struct StssBox {
  std::span<const std::uint32_t> keyframes;  // 1-based sample numbers
  Bytes write() const;
};

}  // namespace kvd::media
