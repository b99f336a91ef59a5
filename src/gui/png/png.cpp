/*
 * Turns square RGBA pixels into PNG bytes in memory and writes the application icon at four sizes.
 * encode_png lays out the rows, wraps them in a zlib stream and passes each part to
 * write_png_chunk, which frames it with a length and a CRC. Two checksums are at work: Adler-32
 * covers the uncompressed rows inside the zlib stream, CRC-32 covers each chunk.
 */
#include "gui/png/png.h"

#include <array>
#include <fstream>
#include <string>

#include "gui/logo/logo.h"

namespace kvd {
namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // The CRC runs low bit first, hence the right shifts. For n = 128, seven shifts leave 1 and
    // the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto CRC_TABLE = make_crc_table();

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// crc continues an earlier value (0 to start), so a chunk's type and data can be fed apart.
std::uint32_t png_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // Inverting here undoes the inversion of the earlier result, so a chained call goes on as if the
  // bytes were one run.
  std::uint32_t c = ~crc;
  for (std::uint8_t b : bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t mod = 65521;
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t x : bytes) {
    // Reducing at every byte keeps both sums below 65521, so neither can overflow. No bytes at all
    // give 1.
    a = (a + x) % mod;
    b = (b + a) % mod;
  }
  return (b << 16) | a;
}

void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  // The length counts the data alone, while the CRC below covers type and data.
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::span<const std::uint8_t> type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
  out.insert(out.end(), type_bytes.begin(), type_bytes.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, png_crc32(data, png_crc32(type_bytes)));
}

// rgba must hold at least 4·n·n bytes: subspan does not check.
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t n) {
  const std::size_t row = std::size_t{n} * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve(std::size_t{n} * (row + 1));
  for (std::uint32_t r = 0; r < n; ++r) {
    // Every row starts with its filter type, 0 for none, so a row takes 4n + 1 bytes.
    raw.push_back(0);
    auto line = rgba.subspan(r * row, row);
    raw.insert(raw.end(), line.begin(), line.end());
  }

  std::vector<std::uint8_t> z{0x78, 0x01};
  constexpr std::size_t block = 65535;
  // A stored block's length has 16 bits. For n = 128, raw is 128 · 513 = 65664 bytes: one block of
  // 65535, then a last one of 129.
  for (std::size_t at = 0; at < raw.size(); at += block) {
    std::size_t len = std::min(block, raw.size() - at);
    bool last = at + len == raw.size();
    z.push_back(last ? 1 : 0);
    auto len16 = static_cast<std::uint16_t>(len);
    // The length is followed by its complement, both low byte first, unlike the big-endian
    // checksum after the blocks.
    auto nlen16 = static_cast<std::uint16_t>(~len16);
    z.push_back(static_cast<std::uint8_t>(len16));
    z.push_back(static_cast<std::uint8_t>(len16 >> 8));
    z.push_back(static_cast<std::uint8_t>(nlen16));
    z.push_back(static_cast<std::uint8_t>(nlen16 >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  put_be32(z, adler32(raw));

  std::vector<std::uint8_t> out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  put_be32(header, n);
  put_be32(header, n);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  write_png_chunk(out, "IHDR", header);
  write_png_chunk(out, "IDAT", z);
  write_png_chunk(out, "IEND", {});
  return out;
}

void write_logo_pngs(const std::filesystem::path& folder) {
  for (std::uint32_t n : {16u, 32u, 48u, 128u}) {
    auto image = render_app_icon(n);
    auto bytes = encode_png(image.pixels, n);
    std::ofstream out(folder / (std::to_string(n) + ".png"), std::ios::binary | std::ios::trunc);
    if (!out) continue;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace kvd
