#pragma once
// A PNG encoder of our own: RGBA, 8 bits per channel, no filter, and the image
// data in zlib stored blocks, so nothing needs a compression library.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kvd {

std::uint32_t png_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data);
// The PNG bytes of a square image of side n (4·n·n bytes of straight RGBA).
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t n);
// 16.png, 32.png, 48.png and 128.png of the application icon; failures are skipped.
void write_logo_pngs(const std::filesystem::path& folder);

}  // namespace kvd
