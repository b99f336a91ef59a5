#pragma once
// Test-side PNG reader: checks every chunk CRC, inflates IDAT with zlib and
// undoes the five row filters, giving 8-bit RGBA or RGB pixels.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvd::test {

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  int color_type = 0;
  std::vector<std::uint8_t> rgba;  // always expanded to four channels
  std::vector<std::uint8_t> zlib_stream;
  std::vector<std::string> chunk_types;
};

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& file, std::string* why = nullptr) {
  auto bad = [&](const char* w) -> std::optional<DecodedPng> {
    if (why) *why = w;
    return std::nullopt;
  };
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || !std::equal(sig, sig + 8, file.begin())) return bad("signature");
  DecodedPng png;
  std::size_t at = 8;
  bool end = false;
  while (!end) {
    if (at + 12 > file.size()) return bad("truncated chunk");
    std::uint32_t len = be32(&file[at]);
    if (at + 12 + len > file.size()) return bad("chunk length");
    std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const std::uint8_t* data = &file[at + 8];
    uLong crc = crc32(0, &file[at + 4], 4 + len);
    if (crc != be32(&file[at + 8 + len])) return bad("crc");
    png.chunk_types.push_back(type);
    if (type == "IHDR") {
      png.width = be32(data);
      png.height = be32(data + 4);
      if (data[8] != 8) return bad("bit depth");
      png.color_type = data[9];
    } else if (type == "IDAT") {
      png.zlib_stream.insert(png.zlib_stream.end(), data, data + len);
    } else if (type == "IEND") {
      end = true;
    }
    at += 12 + len;
  }
  if (at != file.size()) return bad("bytes after IEND");
  int channels = png.color_type == 6 ? 4 : png.color_type == 2 ? 3 : 0;
  if (channels == 0) return bad("colour type");
  std::size_t stride = std::size_t{png.width} * channels;
  std::vector<std::uint8_t> raw(png.height * (stride + 1));
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, png.zlib_stream.data(), png.zlib_stream.size()) != Z_OK ||
      raw_len != raw.size()) {
    return bad("inflate");
  }
  std::vector<std::uint8_t> prev(stride, 0), cur(stride);
  png.rgba.reserve(std::size_t{png.width} * png.height * 4);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t* line = &raw[y * (stride + 1)];
    int filter = line[0];
    for (std::size_t i = 0; i < stride; ++i) {
      int a = i >= static_cast<std::size_t>(channels) ? cur[i - channels] : 0;
      int b = prev[i];
      int c = i >= static_cast<std::size_t>(channels) ? prev[i - channels] : 0;
      int x = line[1 + i];
      switch (filter) {
        case 0: break;
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return bad("filter");
      }
      cur[i] = static_cast<std::uint8_t>(x);
    }
    for (std::uint32_t px = 0; px < png.width; ++px) {
      for (int k = 0; k < 3; ++k) png.rgba.push_back(cur[px * channels + k]);
      png.rgba.push_back(channels == 4 ? cur[px * channels + 3] : 255);
    }
    std::swap(prev, cur);
  }
  return png;
}

}  // namespace kvd::test
