#pragma once
// HLS playlists as data: media playlists (segments, keys, byte ranges, the
// initialisation section) and master playlists (variants). Pure text in, data
// out; every address is made absolute against the playlist's own address.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kvd::hls {

// Inclusive first and last byte.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;
using Iv = std::array<std::uint8_t, 16>;

// The AES-128 key in force from one EXT-X-KEY line to the next.
struct SegmentKey {
  std::string uri;
  std::optional<Iv> iv;  // absent: the segment's sequence number is the vector
};

struct Segment {
  std::optional<ByteRange> range;  // absent: the whole resource
  std::string url;
  std::shared_ptr<const SegmentKey> key;  // null: not encrypted
  std::uint64_t sequence = 0;
};

struct MediaPlaylist {
  std::optional<Segment> map;  // EXT-X-MAP
  std::vector<Segment> segments;
  double duration = 0;  // sum of EXTINF
  bool ended = false;   // EXT-X-ENDLIST: complete, not live
};

struct Variant {
  std::uint64_t bandwidth = 0;
  std::string url;
};

inline constexpr std::size_t MAX_SEGMENTS = 200000;
inline constexpr std::size_t MAX_URI = 8192;
// All addresses kept from one playlist or manifest together: short lines made
// absolute against a very long base address must not grow into gigabytes.
inline constexpr std::size_t MAX_ADDRESS_BYTES = 64 * 1024 * 1024;

// A media playlist, or the non-empty variant list of a master playlist.
using ParsedPlaylist = std::variant<MediaPlaylist, std::vector<Variant>>;

using AttributeMap = std::unordered_map<std::string, std::string>;

// `base` is the address the text came from, after redirects.
Result<ParsedPlaylist> parse_media_playlist(std::string_view text, std::string_view base);

// NAME=value,NAME="quoted, value": names upper-cased, values as written. Never fails.
AttributeMap parse_attribute_list(std::string_view text);

// "length[@start]"; without a start, `default_start` is used.
std::optional<ByteRange> parse_byterange(std::string_view text, std::uint64_t default_start);

// Digits with an optional leading "+", no overflow; nothing else.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Trims Unicode white space (carriage returns included) at both ends of UTF-8 text.
std::string_view trim_space(std::string_view text);

}  // namespace kvd::hls
