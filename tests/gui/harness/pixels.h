#pragma once
// Reading a captured frame: one pixel as an opaque colour, colours compared
// within a tolerance per channel (software OpenGL blends a unit or two apart),
// and the picture kept for a person to look at.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "gui/logo/logo.h"
#include "gui/png/png.h"
#include "gui/theme/color.h"

namespace kvd::test {

inline Color pixel(const RgbaImage& img, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
  return opaque(img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]);
}

inline bool near(Color a, Color b, int tolerance = 12) {
  auto d = [](std::uint8_t x, std::uint8_t y) { return std::abs(int(x) - int(y)); };
  return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

// Keeps the picture as build/test-shots/<name> for a person to look at.
inline void save_shot(const RgbaImage& img, std::string_view name) {
  const auto shots = std::filesystem::path(KVD_BINARY_DIR) / "test-shots";
  std::filesystem::create_directories(shots);
  // The PNG writer takes square pictures: a wide or tall one goes on a square
  // canvas, else the writer would read past the end of its pixels.
  const std::uint32_t n = std::max(img.width, img.height);
  std::vector<std::uint8_t> square(static_cast<std::size_t>(n) * n * 4, 0);
  for (std::uint32_t y = 0; y < img.height; ++y)
    std::copy_n(img.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * img.width * 4), std::size_t{img.width} * 4,
                square.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * n * 4));
  auto png = encode_png(square, n);
  std::ofstream(shots / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace kvd::test
