/*
 * Reads and writes the small part of EBML that the WebM merge needs. The writing side builds up
 * from the ID bytes to a header, then to a whole element, always with an 8-byte size field. The
 * reading side has two routes: one lists the elements inside a buffer and stops quietly at damage,
 * the other reads a single header from a file and reports damage as an error. Both keep the marker
 * bits in IDs and strip them from sizes.
 */
#include "webm/ebml.h"

#include <bit>

namespace kvd::media {

namespace {

// The marker bits are part of the ID, so its value alone gives its length: 0x4DBB takes 2 bytes
// and 0xA3 takes 1.
unsigned id_length(std::uint32_t id) {
  if (id >= 0x1000000) return 4;
  if ((id & 0xFF0000) != 0) return 3;
  if ((id & 0xFF00) != 0) return 2;
  return 1;
}

// Length of a variable-size integer from its first byte (0 has none).
unsigned vint_length(std::uint8_t first) { return static_cast<unsigned>(std::countl_zero(first)) + 1; }

}  // namespace

void append_id(ByteWriter& w, std::uint32_t id) {
  for (unsigned i = id_length(id); i > 0; --i) w.u8(static_cast<std::uint8_t>(id >> (8 * (i - 1))));
}

Bytes ebml_element_header(std::uint32_t id, std::uint64_t size) {
  ByteWriter w(12);
  append_id(w, id);
  // A first byte of 0x01 announces an 8-byte size field and leaves 56 bits for the value, so
  // `size` must stay below 2^56.
  w.u8(0x01);
  for (int i = 6; i >= 0; --i) w.u8(static_cast<std::uint8_t>(size >> (8 * i)));
  return w.take();
}

Bytes ebml_element(std::uint32_t id, ByteView payload) {
  Bytes out = ebml_element_header(id, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The width is fixed, so an element's length does not depend on its value. The merge relies on
// this to know the SeekHead's length before its positions.
Bytes ebml_uint_element(std::uint32_t id, std::uint64_t value) {
  std::uint8_t v[8];
  store_u64(v, value);
  return ebml_element(id, v);
}

std::vector<ElementSpan> ebml_children(ByteView b) {
  std::vector<ElementSpan> out;
  std::size_t at = 0;
  while (at < b.size()) {
    std::uint8_t first = b[at];
    if (first < 0x10) break;  // also 0: an ID longer than 4 bytes
    unsigned idlen = vint_length(first);
    // At least one size byte must follow the ID, hence >= and not >.
    if (at + idlen >= b.size()) break;
    std::uint32_t id = 0;
    for (unsigned i = 0; i < idlen; ++i) id = (id << 8) | b[at + i];
    std::size_t sat = at + idlen;
    if (b[sat] == 0) break;
    unsigned slen = vint_length(b[sat]);
    if (sat + slen > b.size()) break;
    // The shift drops the length marker: for the bytes 40 05, slen is 2, the mask is 0x3F and the
    // size is 5.
    std::uint64_t size = b[sat] & (0xFFu >> slen);
    for (unsigned i = 1; i < slen; ++i) size = (size << 8) | b[sat + i];
    std::size_t payload = sat + slen;
    // Compared with what is left, because adding a huge size to the offset could wrap.
    if (size > b.size() - payload) break;
    out.push_back({payload, id, payload + static_cast<std::size_t>(size)});
    at = payload + static_cast<std::size_t>(size);
  }
  return out;
}

std::uint64_t ebml_uint(ByteView bytes, std::size_t start, std::size_t end) {
  std::uint64_t v = 0;
  for (std::size_t i = start; i < end && i < start + 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

bool is_top_level_id(std::uint32_t id) {
  switch (id) {
    case 0x1043A770: case SEEK_HEAD_ID: case 0x1254C367: case INFO_ID:
    case TRACKS_ID: case 0x1941A469: case CUES_ID: case CLUSTER_ID: return true;
    default: return false;
  }
}

Result<std::optional<ElementHeader>> read_element_header(BufferedReader& reader) {
  // The longest header accepted is a 4-byte ID plus an 8-byte size.
  std::uint8_t buf[12];
  auto got = reader.read_exact({buf, 1});
  if (!got) return fail(got.error());
  // The end of the file is a normal result only here, before the first byte; inside a header it is
  // an error.
  if (!*got) return std::optional<ElementHeader>();
  if (buf[0] < 0x10) return fail(invalid_data("webm"));
  unsigned idlen = vint_length(buf[0]);
  auto need = [&](std::size_t from, std::size_t n) -> Status {
    auto r = reader.read_exact({buf + from, n});
    if (!r) return fail(r.error());
    if (!*r) return fail(unexpected_eof());
    return {};
  };
  if (idlen > 1) {
    if (auto s = need(1, idlen - 1); !s) return fail(s.error());
  }
  ElementHeader h;
  for (unsigned i = 0; i < idlen; ++i) h.id = (h.id << 8) | buf[i];
  if (auto s = need(idlen, 1); !s) return fail(s.error());
  std::uint8_t first = buf[idlen];
  if (first == 0) return fail(invalid_data("webm"));
  unsigned slen = vint_length(first);
  if (slen > 1) {
    if (auto s = need(idlen + 1, slen - 1); !s) return fail(s.error());
  }
  std::uint64_t mask = 0xFFu >> slen;
  std::uint64_t size = first & mask;
  // A size with all its value bits set means "unknown": a single byte FF gives 0x7F, which equals
  // its mask.
  bool all_ones = size == mask;
  for (unsigned i = 1; i < slen; ++i) {
    size = (size << 8) | buf[idlen + i];
    all_ones = all_ones && buf[idlen + i] == 0xFF;
  }
  h.size = size;
  h.length = idlen + slen;
  h.known_size = !all_ones;
  return std::optional(h);
}

Result<Bytes> read_webm_range(BufferedReader& reader, std::uint64_t offset, std::uint64_t length) {
  // Checked before the buffer is allocated, so a size field in the file cannot demand arbitrary
  // memory.
  if (length > MAX_WEBM_RANGE) return fail(invalid_data("webm"));
  if (auto s = reader.seek(offset); !s) return fail(s.error());
  Bytes out(static_cast<std::size_t>(length));
  auto r = reader.read_exact(out);
  if (!r) return fail(r.error());
  if (!*r && length > 0) return fail(unexpected_eof());
  return out;
}

}  // namespace kvd::media
