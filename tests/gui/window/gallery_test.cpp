/*
 * Renders icons and letters in a real window and checks the pixels of the captured frame. The
 * gallery paints the icons in a grid, once per theme, and compares two points of each with the
 * colour expected there. The glyph test first runs the window until the font atlas holds the noted
 * characters, then compares each letter's ink with that of the fallback mark. Both save their
 * picture in the build directory. icon_origin() places the icons for painting and for sampling, so
 * the two cannot drift apart.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "gui/png/png.h"
#include "gui/theme/system_theme.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/look.h"
#include "window_fixture.h"

namespace kvd {
namespace {

// Two points of each icon on a shape of a known colour: A (outline), B (accent) or W (white).
struct Sample {
  // Fractions of the icon's box: 0.50 of 48 points is 24 points from its left or top edge.
  float x, y;
  char role;
};
struct IconSamples {
  Sample first, second;
};
// The rows must follow the order of IconKind, since the index is cast to it. A row left out at the
// end would be filled with zeros and tested as white at the icon's corner.
const IconSamples kSamples[kIconKindCount] = {
    {{0.50f, 0.35f, 'W'}, {0.20f, 0.50f, 'A'}},    // add
    {{0.40f, 0.50f, 'A'}, {0.60f, 0.50f, 'A'}},    // play
    {{0.50f, 0.50f, 'A'}, {0.25f, 0.75f, 'A'}},    // stop
    {{0.85f, 0.15f, 'B'}, {0.15f, 0.85f, 'A'}},    // stop_all
    {{0.50f, 0.24f, 'A'}, {0.425f, 0.60f, 'A'}},   // remove
    {{0.50f, 0.24f, 'A'}, {0.90f, 0.80f, 'B'}},    // delete_done
    {{0.85f, 0.50f, 'A'}, {0.50f, 0.50f, 'B'}},    // gear
    {{0.50f, 0.10f, 'A'}, {0.50f, 0.35f, 'B'}},    // clock
    {{0.30f, 0.20f, 'A'}, {0.65f, 0.75f, 'B'}},    // queue_start
    {{0.30f, 0.42f, 'A'}, {0.74f, 0.74f, 'B'}},    // queue_stop
    {{0.30f, 0.50f, 'A'}, {0.50f, 0.90f, 'A'}},    // globe
    {{0.50f, 0.20f, 'A'}, {0.599f, 0.476f, 'B'}},  // gauge
    {{0.50f, 0.30f, 'A'}, {0.10f, 0.75f, 'B'}},    // tray_arrow
    {{0.14f, 0.50f, 'A'}, {0.50f, 0.73f, 'B'}},    // archive
    {{0.20f, 0.50f, 'A'}, {0.50f, 0.62f, 'B'}},    // document
    {{0.30f, 0.76f, 'A'}, {0.66f, 0.13f, 'B'}},    // music
    {{0.08f, 0.50f, 'A'}, {0.59f, 0.72f, 'B'}},    // program
    {{0.06f, 0.50f, 'A'}, {0.48f, 0.50f, 'B'}},    // video
    {{0.20f, 0.50f, 'A'}, {0.50f, 0.50f, 'B'}},    // dots
    {{0.10f, 0.50f, 'A'}, {0.70f, 0.50f, 'B'}},    // half_circle
    {{0.20f, 0.50f, 'B'}, {0.375f, 0.59f, 'W'}},   // check
    {{0.14f, 0.24f, 'B'}, {0.60f, 0.50f, 'A'}},    // list
    {{0.783f, 0.783f, 'A'}, {0.30f, 0.50f, 'B'}},  // globe_meridians
    {{0.12f, 0.50f, 'A'}, {0.78f, 0.62f, 'B'}},    // key
    {{0.20f, 0.50f, 'A'}, {0.82f, 0.50f, 'B'}},    // speaker
    {{0.34f, 0.36f, 'B'}, {0.42f, 0.66f, 'A'}},    // paint_palette
    {{0.50f, 0.30f, 'A'}, {0.30f, 0.88f, 'B'}},    // download
    {{0.23f, 0.88f, 'A'}, {0.67f, 0.33f, 'B'}},    // pencil
    {{0.08f, 0.60f, 'A'}, {0.50f, 0.44f, 'B'}},    // folder
    {{0.11f, 0.60f, 'A'}, {0.89f, 0.40f, 'B'}},    // link
    {{0.50f, 0.90f, 'A'}, {0.50f, 0.60f, 'B'}},    // info
};

// Six columns of 80 from 16 fit into 512, and so do six rows, which makes 36 icons. A 37th would
// start at y 496 and cross the lower edge, so it needs a larger kSide.
constexpr int kSide = 512, kCell = 80, kIcon = 48, kColumns = 6;

// The picture is for looking at; the checks read the pixels in memory, not this file.
void save_shot(const RgbaImage& shot, const std::string& name) {
  const auto dir = std::filesystem::path(KVD_BINARY_DIR) / "test-shots";
  std::filesystem::create_directories(dir);
  auto png = encode_png(shot.pixels, shot.width);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The division must stay in whole numbers to give the row: kind 8 is in column 2 of row 1, at
// (176, 96).
ImVec2 icon_origin(int kind) {
  return ImVec2(static_cast<float>(16 + kind % kColumns * kCell), static_cast<float>(16 + kind / kColumns * kCell));
}

// Four bytes per pixel, row after row; fractions of a point are cut and alpha is ignored. The
// point must lie inside the image, as nothing here checks it.
Color pixel(const RgbaImage& img, float x, float y) {
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
  return opaque(img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]);
}

// Each channel may be off by 40, which leaves room for blended edges: 200 against 240 passes, 241
// does not.
bool near(Color a, Color b) {
  auto d = [](std::uint8_t x, std::uint8_t y) { return std::abs(int(x) - int(y)); };
  return d(a.r, b.r) <= 40 && d(a.g, b.g) <= 40 && d(a.b, b.b) <= 40;
}

std::string hex(Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

struct Gallery : test::WindowFixture, ::testing::WithParamInterface<const char*> {};

TEST_P(Gallery, EveryIconShowsItsColoursWhereItsShapesAre) {
  open(kSide, kSide);
  const auto themes = load_theme_list();
  const Palette p = apply_theme(themes, GetParam());
  apply_look(current_look(), ImGui::GetStyle());
  const Color a = p.text, b = p.accent, white = opaque(255, 255, 255);
  auto ui = [&] {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    for (int k = 0; k < kIconKindCount; ++k) {
      const ImVec2 o = icon_origin(k);
      paint_icon(dl, o, o + ImVec2(kIcon, kIcon), static_cast<IconKind>(k), a, b);
    }
  };
  RgbaImage shot;
  window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  // Must hold before any pixel is read: in another size the sample points would miss their icons
  // or leave the image.
  ASSERT_EQ(shot.width, static_cast<std::uint32_t>(kSide));
  ASSERT_EQ(shot.height, static_cast<std::uint32_t>(kSide));

  save_shot(shot, std::string("icons-") + GetParam() + ".png");

  // (500, 500) is beyond the last column and row of icons, which end at 464. The comparison is
  // exact here, without the tolerance of near().
  EXPECT_EQ(hex(pixel(shot, 500, 500)), hex(p.bg)) << "the theme's background";
  for (int k = 0; k < kIconKindCount; ++k) {
    const ImVec2 o = icon_origin(k);
    for (const Sample& s : {kSamples[k].first, kSamples[k].second}) {
      const Color want = s.role == 'A' ? a : s.role == 'B' ? b : white;
      const Color got = pixel(shot, o.x + s.x * kIcon, o.y + s.y * kIcon);
      EXPECT_TRUE(near(got, want)) << "icon " << k << " at (" << s.x << ", " << s.y << "): " << hex(got)
                                   << ", want " << s.role << " " << hex(want);
    }
  }
}

// Cuts the 8 characters of "marlune-", because a GoogleTest parameter name may not contain a
// hyphen.
INSTANTIATE_TEST_SUITE_P(LightAndDark, Gallery, ::testing::Values("marlune-acik", "marlune-lacivert"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param).substr(8); });

struct GlyphPicture : test::WindowFixture {};

// Letters of names in Czech, Romanian, Vietnamese, Japanese, Chinese and Thai,
// drawn in an English window once the atlas that notes them is in: each cell
// shows ink of its own, unlike the fallback mark that a code point no installed
// face has gets (the last cell).
TEST_F(GlyphPicture, NamesInOtherScriptsDrawWithTheirOwnGlyphs) {
  using namespace std::chrono_literals;
  open(kSide, kSide);
  const Palette p = apply_theme(load_theme_list(), "marlune-lacivert");
  apply_look(current_look(), ImGui::GetStyle());
  // The fallback sample must stay last: the wait, the reference ink and the final loop all find it
  // by that place.
  const std::vector<std::string> letters = {"\u0159", "\u0219", "\u1ebf", "\u304b", "\u306a", "\u8cc7",
                                            "\u6599", "\u0e20", "\u0e29", "\u0e17", "\u2fe0"};
  constexpr float kText = 22, kStep = 48;
  auto origin = [&](std::size_t k) { return ImVec2(16 + kStep * static_cast<float>(k % 8), 16 + kStep * static_cast<float>(k / 8)); };
  auto ui = [&] {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    for (std::size_t k = 0; k < letters.size(); ++k) {
      // Noted in every frame, so the characters are known to the atlas by the time it is built
      // anew.
      note_text(letters[k]);
      dl->AddText(ui_font(kText), kText, origin(k), IM_COL32_WHITE, letters[k].c_str());
    }
  };
  bool baked = false;
  auto until_baked = [&] {
    ui();
    const ImFont* font = ui_font(kText);
    // Leaves out the last entry, which is expected to have no glyph; waiting for it would run into
    // the deadline.
    baked = std::all_of(letters.begin(), letters.end() - 1, [&](const std::string& l) {
      unsigned int c = 0;
      ImTextCharFromUtf8(&c, l.c_str(), nullptr);
      // The plain lookup would return the fallback glyph for a missing character and end the wait
      // too early.
      return font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    });
    // Closing ends run(); the frames below are still drawn with the same window.
    if (baked) window->close();
  };
  window->run(until_baked, std::chrono::steady_clock::now() + 60s);  // the deadline only bounds a failure
  ASSERT_TRUE(baked) << "the atlas never got the noted characters";
  RgbaImage shot;
  window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  save_shot(shot, "glyphs.png");
  // Ink: pixels well above the background's brightness, in a cell's square.
  auto ink = [&](std::size_t k) {
    // One flag for each of 40 x 40 pixels. The square is smaller than the step of 48, so
    // neighbouring cells do not overlap.
    std::vector<bool> mask;
    const ImVec2 o = origin(k);
    for (int dy = 0; dy < 40; ++dy)
      for (int dx = 0; dx < 40; ++dx) {
        const Color c = pixel(shot, o.x + static_cast<float>(dx), o.y + static_cast<float>(dy));
        // The three channels are summed: over a background with the sum 90, a pixel counts as ink
        // from 331 on. This relies on white letters on a dark theme.
        mask.push_back(c.r + c.g + c.b > p.bg.r + p.bg.g + p.bg.b + 240);
      }
    return mask;
  };
  const auto fallback = ink(letters.size() - 1);
  // Were the mark blank, every letter with ink would differ from it and the comparison would prove
  // nothing.
  ASSERT_GT(std::ranges::count(fallback, true), 10) << "the fallback mark is drawn";
  for (std::size_t k = 0; k + 1 < letters.size(); ++k) {
    const auto mine = ink(k);
    std::size_t differ = 0;
    // Counts the pixels that are ink in just one of the two masks. A blank cell would differ from
    // the mark as well, so the letter's own ink is checked separately.
    for (std::size_t i = 0; i < mine.size(); ++i) differ += mine[i] != fallback[i];
    EXPECT_GT(std::ranges::count(mine, true), 10) << letters[k] << " has no ink";
    EXPECT_GT(differ, 20u) << letters[k] << " looks like the fallback mark";
  }
}

}  // namespace
}  // namespace kvd
