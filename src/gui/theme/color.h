#pragma once
// Colour arithmetic shared by the palette and the custom widgets. Colours are
// the toolkit's form: sRGB bytes with red, green and blue premultiplied by alpha.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gui/theme/theme_file.h"

namespace kvd {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

constexpr Color opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// The dark text on fills too light for white.
inline constexpr Color kDarkInk = opaque(8, 22, 38);

// sRGB transfer in the toolkit's single-precision form.
float srgb_to_linear(std::uint8_t v);
std::uint8_t linear_to_srgb(float l);
// Colour from plain (unmultiplied) sRGB bytes.
Color color_from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// Lenient: bad digits give 0, missing digits count as zeros; always opaque.
Color parse_hex_color(std::string_view text);
Color mix_color(Color a, Color b, float t);
Color color_from_rgb(Color c, float alpha);
// What shows where `front` is drawn over the opaque `back`, as the toolkit blends.
Color over(Color back, Color front);
// A darker, well saturated variant of c that white text reads well on.
Color readable_text_color(Color c);

// WCAG 2 contrast ratio of two colours' stored bytes.
double contrast_ratio(Color x, Color y);
bool readable_with_white(Color c);

struct ReadableStep {
  Color color;
  bool passes = false;
};
ReadableStep readable_mix(Color c, Color text, Color panel, Color bg, int step);

struct Palette {
  float rounding = 6.0f;
  Color bg, panel, toolbar, line, text, sub, widget, hover, active, selection, accent, accent2,
      ok, warn, err;
  bool dark = true;
  friend bool operator==(const Palette&, const Palette&) = default;
};

Palette palette_from_theme(const ThemeFile& theme);

// Text lying on every one of `under`: `preferred` where it reads there (4.5:1),
// else white, the dark ink or black, whichever reads best.
Color ink_on(std::span<const Color> under, Color preferred);
// What empty cells and the unfilled part of bars are drawn in: the widget colour
// moved toward the text until it stands 3:1 apart from both backgrounds, the
// panels' and the windows'.
Color track_color(const Palette& p);
// The theme's name with its last word replaced by the translated variant word.
std::string theme_display_name(const ThemeFile& theme);

}  // namespace kvd
