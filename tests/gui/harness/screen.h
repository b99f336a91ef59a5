#pragma once
// The screen of a private X server as a picture (ffmpeg's x11grab, kept as a PNG
// for a person to look at), its pixels, and blocks of one colour found in it.
// Link ZLIB::ZLIB for the PNG reader.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/harness/xvfb.h"
#include "gui/png/png_reader.h"
#include "gui/theme/color.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd::test {

struct Shot {
  DecodedPng png;
  Color at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &png.rgba[(y * png.width + x) * 4];
    return opaque(p[0], p[1], p[2]);
  }
};

// The top-left `width` x `height` of the display (all of it without a size),
// written to `file` and read back.
inline std::optional<Shot> screenshot(const Xvfb& x, const std::filesystem::path& file, int width = 0,
                                      int height = 0) {
  const std::string size = width > 0 ? std::to_string(width) + "x" + std::to_string(height) : x.size();
  run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", size, "-i", x.display(),
               "-frames:v", "1", file.string()});
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::string bytes = read_file(file);
  auto png = decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!png) return std::nullopt;
  return Shot{std::move(*png)};
}

// The `width` x `height` area from (`left`, `top`) of the display, without the
// pointer, written to `file` and read back.
inline std::optional<Shot> screenshot_area(const Xvfb& x, const std::filesystem::path& file, int left, int top,
                                           int width, int height) {
  run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
               std::to_string(width) + "x" + std::to_string(height), "-i",
               x.display() + "+" + std::to_string(left) + "," + std::to_string(top), "-frames:v", "1", file.string()});
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::string bytes = read_file(file);
  auto png = decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!png) return std::nullopt;
  return Shot{std::move(*png)};
}

// The centre of the first block of `colour` at least `min_width` pixels wide and
// `min_height` high, top to bottom; a label inside it (gaps up to `gap`) may cut a
// row into pieces.
inline std::optional<std::pair<int, int>> block_of(const Shot& shot, Color colour, int min_width = 60,
                                                   int min_height = 20, int gap = 110) {
  int top = -1, rows = 0, left = 0, right = 0;
  for (std::uint32_t y = 0; y < shot.png.height; ++y) {
    int span_l = -1, span_r = -1, best_l = 0, best_r = -1;
    for (std::uint32_t x = 0; x < shot.png.width; ++x) {
      if (!(shot.at(x, y) == colour)) continue;
      const int xi = static_cast<int>(x);
      if (span_r < 0 || xi - span_r > gap) span_l = xi;
      span_r = xi;
      if (span_r - span_l > best_r - best_l) best_l = span_l, best_r = span_r;
    }
    if (best_r - best_l >= min_width) {
      if (top < 0) top = static_cast<int>(y), left = best_l, right = best_r;
      ++rows;
    } else if (top >= 0) {
      if (rows >= min_height) return std::pair{(left + right) / 2, top + rows / 2};
      top = -1, rows = 0;
    }
  }
  return std::nullopt;
}

}  // namespace kvd::test
