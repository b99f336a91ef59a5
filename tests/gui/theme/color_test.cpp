#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"
#include "gui/theme/color.h"

namespace kvd {
namespace {

std::string hex(Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

const ThemeFile& builtin(std::string_view id) {
  static const auto list = [] {
    set_resource_roots({});
    return load_theme_list();
  }();
  for (const auto& t : list) {
    if (t.id == id) return t;
  }
  throw std::runtime_error("no theme");
}

TEST(HexColor, LenientParsing) {
  struct Case {
    const char* text;
    Color want;
  };
  for (const auto& c : std::vector<Case>{{"#abc", opaque(0xaa, 0xbb, 0xcc)},
                                         {" #1E293B ", opaque(0x1e, 0x29, 0x3b)},
                                         {"##0f172a", opaque(0x0f, 0x17, 0x2a)},
                                         {"#12", opaque(0x12, 0, 0)},
                                         {"#12345", opaque(0x12, 0x34, 0)},
                                         {"#0f172a99", opaque(0x0f, 0x17, 0x2a)},
                                         {"", opaque(0, 0, 0)},
                                         {"red", opaque(0x00, 0xee, 0xdd)},
                                         {"#+f0000", opaque(15, 0, 0)},
                                         {"#zz1122", opaque(0, 0x11, 0x22)},
                                         {"\xC2\xA0#ffffff\xE3\x80\x80", opaque(255, 255, 255)},
                                         {"#\xC3\xA7\x61", opaque(0, 0, 0xaa)},   // a two-byte letter, then a
                                         {"#a\xC3\xA7" "bbcc", opaque(0, 0, 0xbc)}}) {  // pairs cut inside a letter
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex_color(c.text), c.want);
  }
}

TEST(ColorMix, ExactArithmetic) {
  Color a = opaque(10, 20, 30), white = opaque(255, 255, 255);
  EXPECT_EQ(mix_color(a, white, 0.14f), opaque(44, 53, 62));
  EXPECT_EQ(mix_color(a, white, -1.0f), a);
  EXPECT_EQ(mix_color(a, white, 0.0f), a);
  EXPECT_EQ(mix_color(a, white, 7.0f), white);
  EXPECT_EQ(mix_color(opaque(0, 0, 0), opaque(1, 1, 1), 0.5f), opaque(1, 1, 1));
  EXPECT_EQ(mix_color(Color{}, Color{}, 0.5f), Color{});

  EXPECT_EQ(color_from_rgb(a, 1.0f), a);
  EXPECT_EQ(color_from_rgb(a, 0.0f), Color{});
  EXPECT_EQ(color_from_rgb(a, 0.5f), (Color{5, 11, 19, 127}));
  EXPECT_EQ(color_from_rgb(a, 0.8f).a, 204);
}

TEST(ColorMix, ReadableTextColor) {
  EXPECT_EQ(readable_text_color(opaque(0, 0, 255)), opaque(0, 0, 255));
  EXPECT_EQ(readable_text_color(opaque(0, 0, 0)), opaque(0, 0, 0));
  EXPECT_EQ(readable_text_color(opaque(255, 255, 255)), opaque(203, 69, 69));
  EXPECT_EQ(readable_text_color(opaque(255, 255, 0)), opaque(255, 255, 0));
  EXPECT_EQ(readable_text_color(opaque(0, 255, 0)), opaque(0, 255, 0));
  EXPECT_EQ(readable_text_color(Color{}), Color{});
  EXPECT_TRUE(readable_with_white(readable_text_color(opaque(0x38, 0xbd, 0xf8))));
}

TEST(Palette, ReadableStatusColours) {
  auto navy = palette_from_theme(builtin("marlune-lacivert"));
  EXPECT_EQ(hex(navy.sub), "#94a3b8");
  EXPECT_EQ(hex(navy.ok), "#22c55e");
  EXPECT_EQ(hex(navy.warn), "#f59e0b");
  EXPECT_EQ(hex(navy.err), "#ec6566");
  EXPECT_TRUE(navy.dark);

  EXPECT_EQ(hex(palette_from_theme(builtin("catppuccin-latte")).ok), "#47734d");

  auto sol = palette_from_theme(builtin("solarized-light"));
  EXPECT_EQ(hex(sol.sub), "#586e75");
  EXPECT_EQ(hex(sol.ok), "#586e75");
  EXPECT_EQ(hex(sol.warn), "#586e75");
  EXPECT_EQ(hex(sol.err), "#ae4748");
  EXPECT_EQ(readable_mix(parse_hex_color("#dc322f"), sol.text, sol.panel, sol.bg, 7).passes, true);
  EXPECT_EQ(readable_mix(parse_hex_color("#dc322f"), sol.text, sol.panel, sol.bg, 6).passes, false);

  ThemeFile t = builtin("nord");
  for (auto [in, out] : std::vector<std::pair<float, float>>{{-3, 0}, {20, 14}, {6, 6}}) {
    t.rounding = in;
    EXPECT_EQ(palette_from_theme(t).rounding, out);
  }
}

TEST(Palette, DisplayNames) {
  set_resource_roots({});
  set_language("en");
  EXPECT_EQ(theme_display_name(builtin("gruvbox-dark")), "Gruvbox Dark");
  EXPECT_EQ(theme_display_name(builtin("marlune-lacivert")), "Marlune Navy");
  EXPECT_EQ(theme_display_name(builtin("nord")), "Nord");
  ThemeFile t = builtin("nord");
  t.name = "Single";
  t.variant = "dark";
  EXPECT_EQ(theme_display_name(t), "Single");
  t.name = "Two Words";
  t.variant = "sepia";
  EXPECT_EQ(theme_display_name(t), "Two Words");
  set_language("tr");
  EXPECT_EQ(theme_display_name(builtin("gruvbox-light")), "Gruvbox Açık");
}

}  // namespace
}  // namespace kvd
