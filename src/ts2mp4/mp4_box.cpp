/*
 * Serialises boxes into byte buffers with big-endian size fields computed from the finished
 * payload, so nested boxes are built from the inside out.
 */
#include "ts2mp4/mp4_box.h"

#include <cassert>
#include <limits>

namespace kvd::media {

Bytes mp4_box(std::string_view type, ByteView payload) {
  assert(type.size() == 4);
  assert(payload.size() <= std::numeric_limits<std::uint32_t>::max() - 8);
  // 8 bytes of header: the 32-bit size, which counts itself, and the four-letter type.
  ByteWriter w(8 + payload.size());
  w.u32(static_cast<std::uint32_t>(8 + payload.size())).text(type).bytes(payload);
  return w.take();
}

Bytes write_full_box(std::string_view type, std::uint8_t version, std::uint8_t flags, ByteView payload) {
  ByteWriter w(12 + payload.size());
  // Flags are 24 bits wide, but only the lowest byte can be set here.
  w.u32(static_cast<std::uint32_t>(12 + payload.size())).text(type).u8(version).u16(0).u8(flags).bytes(payload);
  return w.take();
}

Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t total = 0;
  for (auto p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void write_unity_matrix(ByteWriter& w) {
  // 1.0 is 0x00010000 in 16.16 fixed point; the last entry is 2.30, where 1.0 is 0x40000000.
  w.u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);
}

}  // namespace kvd::media
