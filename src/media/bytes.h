/*
 * Composes and splits integers by shifts, so the result depends on neither the host's byte order
 * nor the pointer's alignment. The wider forms are built from the narrower ones, which keeps the
 * most significant byte first throughout. The load and store functions check no bounds: the caller
 * must provide 2, 4 or 8 accessible bytes. ByteWriter grows its own vector instead.
 */
#pragma once
// Big-endian fields of media containers: loads from a byte pointer and an
// appending writer for boxes and elements built in memory.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kvd::media {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would not
  // fit after a shift by 24.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
  return (std::uint64_t{load_u32(p)} << 32) | load_u32(p + 4);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
  store_u32(p, static_cast<std::uint32_t>(v >> 32));
  store_u32(p + 4, static_cast<std::uint32_t>(v));
}

// Appends big-endian fields to a byte vector.
class ByteWriter {
 public:
  ByteWriter() = default;
  // Sets capacity only; size() still starts at 0.
  explicit ByteWriter(std::size_t reserve) { out_.reserve(reserve); }

  ByteWriter& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  ByteWriter& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
  // The top 8 bits are dropped: 0x01020304 is written as 02 03 04.
  ByteWriter& u24(std::uint32_t v) { return u8(static_cast<std::uint8_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
  ByteWriter& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
  ByteWriter& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  ByteWriter& zeros(std::size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
  }
  // The view must not point into this writer's own vector, since inserting may move the storage it
  // reads from.
  ByteWriter& bytes(ByteView b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  // Writes the characters alone, with no length and no terminating zero.
  ByteWriter& text(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }

  std::size_t size() const { return out_.size(); }
  // Allows changes to bytes already written; later appends can invalidate pointers into it.
  Bytes& data() { return out_; }
  // Moves the vector out and leaves the writer empty.
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace kvd::media
