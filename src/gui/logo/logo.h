#pragma once
// The application icon and the toolbar logos, drawn from small SVG documents
// that use only straight lines, cubic curves, translated groups and hex fills.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvd {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
using Subpath = std::vector<Point>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct LogoShape {
  std::vector<Subpath> subpaths;
  float min_x, min_y, max_x, max_y;
  Rgb fill;
};

struct View {
  float x = 0, y = 0, width = 0, height = 0;
};

// Rows top to bottom, four bytes red, green, blue, straight alpha per pixel.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

extern const std::string_view APP_ICON_SVG;
extern const std::string_view LOGO_SVG_DARK;
extern const std::string_view LOGO_SVG_LIGHT;

RgbaImage render_app_icon(std::uint32_t size);
std::vector<LogoShape> parse_logo_svg(std::string_view text);
RgbaImage rasterize_shapes(const std::vector<LogoShape>& shapes, View view, std::uint32_t width,
                           std::uint32_t height);

std::optional<std::string_view> svg_attribute(std::string_view tag, std::string_view name);
std::vector<float> parse_numbers(std::string_view text);
Point parse_translate(std::string_view text);
std::vector<Subpath> parse_path_data(std::string_view text);
std::optional<Rgb> parse_fill_colour(std::string_view text);

// The shape with its bounding box computed from its points.
LogoShape make_shape(std::vector<Subpath> subpaths, Rgb fill);

}  // namespace kvd
