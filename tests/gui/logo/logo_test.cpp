/*
 * Checks the logo code in the order its data flows: numbers, attributes and path data are parsed
 * into shapes, and shapes are rasterised into RGBA bytes. The early tests use inputs small enough
 * to work out by hand, then the built-in documents are checked for structure and colour. Last,
 * whole pictures are compared with those of rsvg-convert, and these tests are skipped where that
 * program is not installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui/logo/logo.h"
#include "gui/png/png_reader.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

TEST(LogoParsing, Numbers) {
  struct Case {
    const char* text;
    std::vector<float> want;
  };
  // A minus sign or a second dot starts a new number, except that the minus in "1e-2" belongs to
  // the exponent. Pieces without digits still count, so "- e" gives two zeros.
  for (const auto& c : std::vector<Case>{{"3-4", {3, -4}},
                                         {"1.2.3", {1.2f, 0.3f}},
                                         {"1.5.5", {1.5f, 0.5f}},
                                         {"1e-2", {0.01f}},
                                         {"10,20 30", {10, 20, 30}},
                                         {"- e", {0, 0}},
                                         {"", {}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_numbers(c.text), c.want);
  }
}

TEST(LogoParsing, AttributesTranslateAndFill) {
  EXPECT_EQ(svg_attribute(R"(<path fill="#fff" d="M 0 0">)", "d"), "M 0 0");
  EXPECT_EQ(svg_attribute("<path\td=\"M 0 0\">", "d"), std::nullopt);  // only after a space
  EXPECT_EQ(svg_attribute(R"(<path d="M 0 0>)", "d"), std::nullopt);
  EXPECT_EQ(parse_translate(" translate(3,4) "), (Point{3, 4}));
  EXPECT_EQ(parse_translate("translate(5)"), (Point{5, 0}));
  EXPECT_EQ(parse_translate("scale(2)"), (Point{0, 0}));
  // The digits are read as one number, not as the CSS short form: fff is 0x000fff, which splits
  // into red 0, green 0x0f = 15 and blue 255.
  EXPECT_EQ(parse_fill_colour("#fff"), (Rgb{0, 15, 255}));
  EXPECT_EQ(parse_fill_colour("#345471"), (Rgb{0x34, 0x54, 0x71}));
  // A plus sign before the digits is accepted, so this is 0xff and only blue is set.
  EXPECT_EQ(parse_fill_colour("#+ff"), (Rgb{0, 0, 255}));
  for (const char* bad : {"white", "none", "#", "#+", "#12345678a", "#12g"}) {
    EXPECT_EQ(parse_fill_colour(bad), std::nullopt) << bad;
  }
}

TEST(LogoParsing, PathData) {
  auto square = parse_path_data("M 0 0 L 10 0 L 10 10 Z");
  ASSERT_EQ(square.size(), 1u);
  EXPECT_EQ(square[0], (Subpath{{0, 0}, {10, 0}, {10, 10}}));
  // A second pair after m is a line relative to the current point: 1 + 2 = 3 on both axes.
  auto rel = parse_path_data("m 1 1 2 2");
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0], (Subpath{{1, 1}, {3, 3}}));
  // Lower case moves by an amount, upper case goes to a coordinate: H 5 gives (5,1), v 2 gives
  // (5,3), h -1 gives (4,3) and V 0 gives (4,0).
  auto hv = parse_path_data("M 1 1 H 5 v 2 h -1 V 0 z l 1 1");
  ASSERT_EQ(hv.size(), 2u);
  EXPECT_EQ(hv[0], (Subpath{{1, 1}, {5, 1}, {5, 3}, {4, 3}, {4, 0}}));
  EXPECT_EQ(hv[1], (Subpath{{2, 2}}));  // after Z the current point is the start
  // Q is not drawn: the path still ends at the cubic's end point (10,0) and has no point from the
  // Q values.
  auto curve = parse_path_data("M 0 0 C 0 10 10 10 10 0 Q 1 1 2 2");
  ASSERT_EQ(curve.size(), 1u);
  ASSERT_EQ(curve[0].size(), 17u);  // the start point and 16 points of the curve
  EXPECT_EQ(curve[0].back(), (Point{10, 0}));
  // Point 8 of 16 is the middle of the curve: y = 3/8 * 10 + 3/8 * 10 = 7.5.
  EXPECT_FLOAT_EQ(curve[0][8].y, 7.5f);  // B(0.5)
}

TEST(LogoRaster, CoverageAndOrder) {
  // Left half of a single pixel: 8 of 16 samples.
  std::vector<LogoShape> half{make_shape({{{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}}}, Rgb{200, 100, 50})};
  auto img = rasterize_shapes(half, View{0, 0, 1, 1}, 1, 1);
  // Half coverage is 255 * 8 / 16 = 127.5, cut to 127. The colour is kept whole and not multiplied
  // by the alpha.
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{200, 100, 50, 127}));

  // Two equal squares, so every pixel must show the later one, blue, with nothing left of the red.
  std::vector<LogoShape> two{make_shape({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, Rgb{255, 0, 0}),
                             make_shape({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, Rgb{0, 0, 255})};
  img = rasterize_shapes(two, View{0, 0, 1, 1}, 2, 2);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(img.pixels[i * 4 + 2], 255);
    EXPECT_EQ(img.pixels[i * 4 + 0], 0);
    EXPECT_EQ(img.pixels[i * 4 + 3], 255);
  }
  EXPECT_TRUE(rasterize_shapes(two, View{0, 0, 1, 1}, 0, 5).pixels.empty());
  // Without shapes the picture still has its full size, 2 * 1 * 4 = 8 bytes, all transparent.
  EXPECT_EQ(rasterize_shapes({}, View{0, 0, 1, 1}, 2, 1).pixels, std::vector<std::uint8_t>(8, 0));
}

TEST(LogoRaster, NonZeroWindingKeepsHoles) {
  // An outer square with an inner one wound the other way is a frame.
  std::vector<LogoShape> frame{make_shape(
      {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}}, Rgb{255, 255, 255})};
  auto img = rasterize_shapes(frame, View{0, 0, 4, 4}, 4, 4);
  EXPECT_EQ(img.pixels[(0 * 4 + 0) * 4 + 3], 255);
  // Pixel (1,1) lies in the inner square, where the two windings cancel to 0.
  EXPECT_EQ(img.pixels[(1 * 4 + 1) * 4 + 3], 0);
}

TEST(LogoDocuments, StructureAsRead) {
  auto dark = parse_logo_svg(LOGO_SVG_DARK);
  // Fatal, because shapes are picked by index further down.
  ASSERT_EQ(dark.size(), 11u);  // clip paths inside defs are not shapes
  for (const auto& s : dark) EXPECT_EQ(s.fill, (Rgb{255, 255, 255}));
  auto light = parse_logo_svg(LOGO_SVG_LIGHT);
  ASSERT_EQ(light.size(), 11u);
  // Letters take the fill of their group: four blue, then three grey.
  std::vector<Rgb> fills;
  for (const auto& s : light) fills.push_back(s.fill);
  Rgb blue{0x34, 0x54, 0x71}, grey{0x6d, 0x6e, 0x71};
  EXPECT_EQ(fills, (std::vector<Rgb>{blue, blue, grey, grey, blue, blue, blue, blue, grey, grey, grey}));
  // Group offsets: the letters sit right of the symbol.
  EXPECT_GT(light[4].min_x, light[0].max_x);

  auto icon = render_app_icon(64);
  ASSERT_EQ(icon.pixels.size(), 64u * 64 * 4);
  bool symbol = false;
  // The icon has to be opaque everywhere; the symbol counts as found at the first pixel with full
  // red and green, which the background colour checked below does not have.
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
    EXPECT_EQ(icon.pixels[i + 3], 255);
    if (icon.pixels[i] == 255 && icon.pixels[i + 1] == 255) symbol = true;
  }
  EXPECT_TRUE(symbol);
  EXPECT_EQ((std::vector<std::uint8_t>(icon.pixels.begin(), icon.pixels.begin() + 4)),
            (std::vector<std::uint8_t>{11, 61, 145, 255}));
}

// Our rasteriser against librsvg on the same documents.
class AgainstRsvg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert missing";
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("kvd-logo-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, and dir_ is then still empty.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::vector<std::uint8_t> render(std::string_view svg, int w, int h) {
    auto in = dir_ / "in.svg", out = dir_ / "out.png";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // command reads it.
    std::ofstream(in, std::ios::binary) << svg;
    auto cmd = "rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) + " -o " + out.string() +
               " " + in.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    auto png = test::decode_png(bytes);
    EXPECT_TRUE(png);
    // A failed decode gives an empty vector, which the callers' size check turns into a stop.
    return png ? png->rgba : std::vector<std::uint8_t>{};
  }
  // Mean absolute difference of the channels that are shown (colour weighted by alpha).
  static double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Both pictures must have the same size. Weighting by alpha makes the hidden colour of
    // transparent pixels irrelevant: 200 at alpha 127 counts as about 99.6, and at alpha 0 as
    // nothing.
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
      for (int c = 0; c < 3; ++c) sum += std::abs(a[i + c] * a[i + 3] / 255.0 - b[i + c] * b[i + 3] / 255.0);
      sum += std::abs(a[i + 3] - b[i + 3]);
    }
    return sum / static_cast<double>(a.size());
  }
  fs::path dir_;
};

TEST_F(AgainstRsvg, AppIcon) {
  auto ours = render_app_icon(128);
  auto theirs = render(APP_ICON_SVG, 128, 128);
  ASSERT_EQ(theirs.size(), ours.pixels.size());
  // The limit is an average of 1.5 out of 255 levels per channel, which leaves room for different
  // smoothing at edges.
  EXPECT_LT(mean_difference(ours.pixels, theirs), 1.5);
}

TEST_F(AgainstRsvg, Logos) {
  struct Case {
    std::string_view svg;
    View view;
    int w, h;
  };
  // The second case also tests scaling: 135 by 54 units become 180 by 72 pixels, a factor of 4/3
  // both ways.
  for (const auto& c : {Case{LOGO_SVG_DARK, {0, 0, 150, 150}, 150, 150},
                        Case{LOGO_SVG_LIGHT, {0, 0, 135, 54}, 180, 72}}) {
    auto ours = rasterize_shapes(parse_logo_svg(c.svg), c.view, static_cast<std::uint32_t>(c.w),
                                 static_cast<std::uint32_t>(c.h));
    auto theirs = render(c.svg, c.w, c.h);
    ASSERT_EQ(theirs.size(), ours.pixels.size());
    EXPECT_LT(mean_difference(ours.pixels, theirs), 1.5);
  }
}

}  // namespace
}  // namespace kvd
