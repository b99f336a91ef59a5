/*
 * Turns a theme's hex strings into a Palette and does the colour arithmetic beneath it. The
 * searches for a legible colour (readable_text_color, palette_from_theme, ink_on, track_color) try
 * candidates in a fixed order, take the first that reaches the wanted contrast and have a fallback
 * when none does. Alpha is multiplied in linear light by color_from_unmultiplied, whereas over
 * blends straight bytes in sRGB. No function here keeps state between calls.
 */
#include "gui/theme/color.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "gui/i18n/i18n.h"

namespace kvd {
namespace {

// Drops the fraction, so 254.9 gives 254; a caller that wants the nearest byte must round first.
std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

double luminance(Color c) {
  auto channel = [](std::uint8_t x) {
    double s = x / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

bool is_hex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// One channel of the six-digit form: at most two hex digits, a leading "+"
// allowed; a pair that does not read gives 0.
std::uint8_t read_pair(std::string_view s, std::size_t at) {
  // Only whole pairs count: "12345" gives 0x12 and 0x34, and the lone 5 is read as 0.
  if (at + 2 > s.size()) return 0;
  // Matches a UTF-8 continuation byte (10xxxxxx); one at either edge means the pair would cut a
  // character in two.
  auto lead = [](unsigned char ch) { return (ch & 0xC0) == 0x80; };
  // A pair must start and end on character boundaries.
  if (lead(static_cast<unsigned char>(s[at])) ||
      (at + 2 < s.size() && lead(static_cast<unsigned char>(s[at + 2])))) {
    return 0;
  }
  std::string_view pair = s.substr(at, 2);
  if (pair[0] == '+') pair.remove_prefix(1);
  // Testing the digits first keeps std::stoul from throwing; "+f" passes as 15.
  if (pair.empty() || !std::all_of(pair.begin(), pair.end(), is_hex)) return 0;
  return static_cast<std::uint8_t>(std::stoul(std::string(pair), nullptr, 16));
}

}  // namespace

// The constants are the sRGB curve scaled to bytes: 3294.6 is 12.92 * 255, 14.025 is 0.055 * 255
// and 269.025 is 1.055 * 255.
float srgb_to_linear(std::uint8_t v) {
  if (v <= 10) return static_cast<float>(v) / 3294.6f;
  return std::pow((static_cast<float>(v) + 14.025f) / 269.025f, 2.4f);
}

std::uint8_t linear_to_srgb(float l) {
  if (l <= 0.0f) return 0;
  if (l > 1.0f) return 255;
  if (l <= 0.0031308f) return static_cast<std::uint8_t>(std::trunc(3294.6f * l + 0.5f));
  float v = std::trunc(269.025f * std::pow(l, 1.0f / 2.4f) - 14.025f + 0.5f);
  return clamp_byte(v);
}

Color color_from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return {};
  if (a == 255) return {r, g, b, 255};
  float f = static_cast<float>(a) / 255.0f;
  // White at alpha 128 becomes 188, 188, 188 rather than 128, because the product is taken in
  // linear light.
  return {linear_to_srgb(srgb_to_linear(r) * f), linear_to_srgb(srgb_to_linear(g) * f),
          linear_to_srgb(srgb_to_linear(b) * f), a};
}

Color parse_hex_color(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  // Each digit is doubled, so "f80" gives 0xff, 0x88, 0x00. The size is in bytes, and the bytes of
  // a non-ASCII character give 0.
  if (s.size() == 3) {
    std::uint8_t ch[3];
    for (int i = 0; i < 3; ++i) {
      char c = s[static_cast<std::size_t>(i)];
      bool single = (static_cast<unsigned char>(c) & 0x80) == 0;
      ch[i] = single && is_hex(c) ? static_cast<std::uint8_t>(std::stoul(std::string(2, c), nullptr, 16)) : 0;
    }
    return opaque(ch[0], ch[1], ch[2]);
  }
  // Whatever follows the sixth digit is ignored, so an eight-digit form loses its alpha.
  return opaque(read_pair(s, 0), read_pair(s, 2), read_pair(s, 4));
}

Color mix_color(Color a, Color b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  auto blend = [t](std::uint8_t x, std::uint8_t y) {
    float v = (static_cast<float>(y) - static_cast<float>(x)) * t + static_cast<float>(x);
    return clamp_byte(std::round(v));
  };
  return color_from_unmultiplied(blend(a.r, b.r), blend(a.g, b.g), blend(a.b, b.b), blend(a.a, b.a));
}

// The alpha of c is dropped and its bytes are taken as unmultiplied. The new alpha is truncated:
// 0.5 gives 127.
Color color_from_rgb(Color c, float alpha) {
  float a = std::clamp(alpha, 0.0f, 1.0f) * 255.0f;
  return color_from_unmultiplied(c.r, c.g, c.b, clamp_byte(std::trunc(std::clamp(a, 0.0f, 255.0f))));
}

double contrast_ratio(Color x, Color y) {
  double lx = luminance(x), ly = luminance(y);
  // The 0.05 keeps the divisor above zero with black and bounds the result: black on white gives
  // 1.05 / 0.05 = 21.
  return (std::max(lx, ly) + 0.05) / (std::min(lx, ly) + 0.05);
}

bool readable_with_white(Color c) {
  double l = luminance(c);
  return (std::max(l, 1.0) + 0.05) / (std::min(l, 1.0) + 0.05) >= 4.5;
}

// Undoes the premultiplication, goes to hue, saturation and value in linear light, then lowers the
// value until white text passes.
Color readable_text_color(Color c) {
  float alpha = static_cast<float>(c.a) / 255.0f;
  bool transparent = c.a == 0;
  if (transparent && c.r == 0 && c.b == 0) return {};
  float r = srgb_to_linear(c.r), g = srgb_to_linear(c.g), b = srgb_to_linear(c.b);
  if (alpha > 0.0f) {
    r /= alpha;
    g /= alpha;
    b /= alpha;
  }
  float hi = std::max({r, g, b}), lo = std::min({r, g, b});
  float value = hi;
  float sat = hi == 0.0f ? 0.0f : 1.0f - lo / hi;
  float hue = 0.0f;
  if (hi != lo) {
    float d = 6.0f * (hi - lo);
    if (hi == r) {
      hue = (g - b) / d;
    } else if (hi == g) {
      hue = (b - r) / d + 1.0f / 3.0f;
    } else {
      hue = (r - g) / d + 2.0f / 3.0f;
    }
    // Brings a negative hue into one turn: red 1, green 0, blue 0.5 gives -0.083, which becomes
    // 0.917.
    hue -= std::floor(hue);
  }
  sat = std::max(sat, 0.9f);
  std::uint8_t out_alpha = transparent ? 0 : static_cast<std::uint8_t>(std::trunc(alpha * 255.0f + 0.5f));
  // The value goes from 100% down to 30% in steps of 5%; when even the last fails, c is returned
  // unchanged.
  for (int i = 0; i < 15; ++i) {
    float v = (1.0f - 0.05f * static_cast<float>(i)) * value;
    float h6 = 6.0f * hue;
    float fl = std::floor(h6);
    // The remainder matters because rounding can leave the hue at exactly 1, which must count as
    // sector 0.
    int sector = static_cast<int>(fl) % 6;
    float f = h6 - fl;
    float p = v * (1.0f - sat), q = v * (1.0f - f * sat), u = v * (1.0f - (1.0f - f) * sat);
    float rgb[3];
    switch (sector) {
      case 0: rgb[0] = v, rgb[1] = u, rgb[2] = p; break;
      case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
      case 2: rgb[0] = p, rgb[1] = v, rgb[2] = u; break;
      case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
      case 4: rgb[0] = u, rgb[1] = p, rgb[2] = v; break;
      default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
    }
    // With alpha 0 the channels were not divided above, so they must not be scaled here either.
    float scale = transparent ? 1.0f : alpha;
    Color cand{linear_to_srgb(rgb[0] * scale), linear_to_srgb(rgb[1] * scale),
               linear_to_srgb(rgb[2] * scale), out_alpha};
    if (readable_with_white(cand)) return cand;
  }
  return c;
}

ReadableStep readable_mix(Color c, Color text, Color panel, Color bg, int step) {
  float t = static_cast<float>(step) * 0.05f;
  Color m = mix_color(c, text, t);
  return {m, contrast_ratio(m, panel) >= 4.5 && contrast_ratio(m, bg) >= 4.5};
}

Palette palette_from_theme(const ThemeFile& theme) {
  const Colors& c = theme.colors;
  Palette p;
  p.rounding = std::clamp(theme.rounding, 0.0f, 14.0f);
  p.bg = parse_hex_color(c.bg);
  p.panel = parse_hex_color(c.panel);
  p.toolbar = parse_hex_color(c.toolbar);
  p.line = parse_hex_color(c.line);
  p.text = parse_hex_color(c.text);
  p.sub = parse_hex_color(c.sub);
  p.widget = parse_hex_color(c.widget);
  p.hover = parse_hex_color(c.hover);
  p.active = parse_hex_color(c.active);
  p.selection = parse_hex_color(c.selection);
  p.accent = parse_hex_color(c.accent);
  p.accent2 = parse_hex_color(c.accent2);
  p.ok = parse_hex_color(c.ok);
  p.warn = parse_hex_color(c.warn);
  p.err = parse_hex_color(c.err);
  p.dark = theme.dark;
  // Needs text, panel and bg parsed already. Step 0 is the theme's own colour, so one that already
  // reads is kept; otherwise it moves 5% at a time toward the text, and becomes the text colour if
  // no step passes.
  for (Color* target : {&p.sub, &p.ok, &p.warn, &p.err}) {
    Color readable = p.text;
    for (int i = 0; i <= 20; ++i) {
      auto step = readable_mix(*target, p.text, p.panel, p.bg, i);
      if (step.passes) {
        readable = step.color;
        break;
      }
    }
    *target = readable;
  }
  return p;
}

// A name without a space, an empty variant or a missing translation leaves the name as it is.
std::string theme_display_name(const ThemeFile& theme) {
  auto space = theme.name.rfind(' ');
  if (space == std::string::npos || theme.variant.empty()) return theme.name;
  auto word = tr_opt("theme.v_" + theme.variant);
  if (!word) return theme.name;
  return theme.name.substr(0, space) + " " + *word;
}

Color over(Color back, Color front) {
  // As the toolkit draws it: the colour's straight bytes blended in sRGB.
  const float a = static_cast<float>(front.a) / 255.0f;
  auto channel = [&](std::uint8_t f, std::uint8_t b) {
    const std::uint8_t straight =
        front.a == 0 || front.a == 255 ? f : linear_to_srgb(std::min(srgb_to_linear(f) / a, 1.0f));
    return static_cast<std::uint8_t>(std::clamp(std::lround(straight * a + b * (1 - a)), 0L, 255L));
  };
  return opaque(channel(front.r, back.r), channel(front.g, back.g), channel(front.b, back.b));
}

Color ink_on(std::span<const Color> under, Color preferred) {
  auto worst = [&](Color ink) {
    // 21 is the highest possible ratio, so an empty `under` accepts the preferred ink.
    double least = 21;
    for (Color c : under) least = std::min(least, contrast_ratio(ink, c));
    return least;
  };
  if (worst(preferred) >= 4.5) return preferred;
  Color best = preferred;
  double best_ratio = worst(preferred);
  for (Color ink : {opaque(255, 255, 255), kDarkInk, opaque(0, 0, 0)}) {
    const double r = worst(ink);
    // The first ink that passes wins, even if a later one would have more contrast; the best ratio
    // decides only when none passes.
    if (r >= 4.5) return ink;
    if (r > best_ratio) best = ink, best_ratio = r;
  }
  return best;
}

Color track_color(const Palette& p) {
  for (int i = 0; i <= 20; ++i) {
    const Color c = mix_color(p.widget, p.text, static_cast<float>(i) * 0.05f);
    // Step 0 tests the widget colour itself, so it stays unchanged where it already stands out
    // enough.
    if (contrast_ratio(c, p.bg) >= 3.0 && contrast_ratio(c, p.panel) >= 3.0) return c;
  }
  return p.text;
}

}  // namespace kvd
