#include <imgui_internal.h>

#include <filesystem>
#include <fstream>

#include "gui/png/png.h"
#include "gui/theme/system_theme.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/look.h"
#include "window_fixture.h"

namespace kvd {
namespace {

// Two points of each icon on a shape of a known colour: A (outline), B (accent) or W (white).
struct Sample {
  float x, y;
  char role;
};
struct IconSamples {
  Sample first, second;
};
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

constexpr int kSide = 512, kCell = 80, kIcon = 48, kColumns = 6;

ImVec2 icon_origin(int kind) {
  return ImVec2(static_cast<float>(16 + kind % kColumns * kCell), static_cast<float>(16 + kind / kColumns * kCell));
}

Color pixel(const RgbaImage& img, float x, float y) {
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
  return opaque(img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]);
}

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
  ASSERT_EQ(shot.width, static_cast<std::uint32_t>(kSide));
  ASSERT_EQ(shot.height, static_cast<std::uint32_t>(kSide));

  const auto dir = std::filesystem::path(KVD_BINARY_DIR) / "test-shots";
  std::filesystem::create_directories(dir);
  auto png = encode_png(shot.pixels, shot.width);
  std::ofstream(dir / (std::string("icons-") + GetParam() + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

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

INSTANTIATE_TEST_SUITE_P(LightAndDark, Gallery, ::testing::Values("marlune-acik", "marlune-lacivert"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param).substr(8); });

}  // namespace
}  // namespace kvd
