#include "gui/pencere_olcu/pencere_olcu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "gui/store/data_file.h"
#include "support/files.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ParseOlcu, FormsAndBounds) {
  struct Case {
    const char* text;
    std::optional<Olcu> want;
  } cases[] = {
      {R"({"x":120.0,"y":80.5,"w":1280.0,"h":780.0,"tam":false})", Olcu{120, 80.5f, 1280, 780, false}},
      {R"({"x":-9999,"y":0,"w":800,"h":600})", Olcu{-9999, 0, 800, 600, false}},
      {R"( {"h":600,"w":800,"tam":true,"y":1,"x":2,"extra":[1,{}]} )", Olcu{2, 1, 800, 600, true}},
      {"[10, 20, 800, 600]", Olcu{10, 20, 800, 600, false}},
      {"[10, 20, 800, 600, true]", Olcu{10, 20, 800, 600, true}},
      {"[10, 20, 800]", std::nullopt},
      {R"({"x":1,"y":1,"w":800,"h":600,"tam":1})", std::nullopt},
      {R"({"x":1,"y":1,"w":800,"h":600,"x":2})", std::nullopt},
      {R"({"x":1,"y":1,"w":800,"h":600} x)", std::nullopt},
      {R"({"x":1,"y":1,"w":800})", std::nullopt},
      {R"({"x":"1","y":1,"w":800,"h":600})", std::nullopt},
      {R"({"x":null,"y":1,"w":800,"h":600})", std::nullopt},
      {R"({"x":1,"y":1,"w":299.9,"h":600})", std::nullopt},
      {R"({"x":1,"y":1,"w":300,"h":200})", Olcu{1, 1, 300, 200, false}},
      {R"({"x":1,"y":1,"w":800,"h":20000})", std::nullopt},
      {R"({"x":1,"y":1,"w":19999.5,"h":19999})", Olcu{1, 1, 19999.5f, 19999, false}},
      {R"({"x":-10000,"y":1,"w":800,"h":600})", std::nullopt},
      {R"({"x":1,"y":20000,"w":800,"h":600})", std::nullopt},
      {R"({"x":1,"y":1,"w":1e300,"h":600})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_olcu(c.text), c.want) << c.text;
}

TEST(WriteOlcu, CompactShortestFloatsThatReadBack) {
  EXPECT_EQ(write_olcu({120, 80.5f, 1280, 780, false}), R"({"x":120.0,"y":80.5,"w":1280.0,"h":780.0,"tam":false})");
  EXPECT_EQ(write_olcu({-3, 0.1f, 800.25f, 600, true}), R"({"x":-3.0,"y":0.1,"w":800.25,"h":600.0,"tam":true})");
  EXPECT_EQ(write_olcu({NAN, 0, INFINITY, 600, false}), R"({"x":null,"y":0.0,"w":null,"h":600.0,"tam":false})");
  for (float v : {0.1f, 1.0f / 3.0f, 1234.567f, -9999.99f, 19999.99f}) {
    Olcu o{v, v, 800, 600, false};
    auto back = parse_olcu(write_olcu(o));
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(back->x, v);
  }
}

struct Tracker : ::testing::Test {
  kvd::test::TempDir dir{"kvd-olcu"};
  fs::path file = dir / "sub" / "pencere.json";

  static GeometryFrame at(double t, float x, float y, float w, float h, bool maximized = false) {
    GeometryFrame f;
    f.time = t;
    f.maximized = maximized;
    f.outer = GeometryFrame::Rect{x, y, w + 2, h + 30};
    f.inner = GeometryFrame::Rect{x + 1, y + 29, w, h};
    return f;
  }
};

TEST_F(Tracker, WritesOnceTheGeometryHasKeptStillForASecond) {
  WindowGeometry g(file);
  EXPECT_FALSE(g.current());
  EXPECT_EQ(g.track(at(0, 10, 20, 800, 600)), 1.1);
  EXPECT_FALSE(g.track(at(0.5, 10, 20, 800, 600)));
  EXPECT_FALSE(fs::exists(file));
  // A move during the second starts the wait again.
  EXPECT_EQ(g.track(at(0.75, 15, 20, 800, 600)), 0.75 + 1.1);
  EXPECT_FALSE(g.track(at(1.5, 15, 20, 800, 600)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(g.track(at(1.75, 15, 20, 800, 600)));
  EXPECT_EQ(slurp(file), R"({"x":15.0,"y":20.0,"w":800.0,"h":600.0,"tam":false})");
  EXPECT_EQ(load_window_geometry(file), (Olcu{15, 20, 800, 600, false}));
}

TEST_F(Tracker, MovingBackBeforeTheWriteLeavesTheFileAlone) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"x":15,"y":20,"w":800,"h":600})";
  WindowGeometry g(file);
  EXPECT_EQ(g.saved(), (Olcu{15, 20, 800, 600, false}));
  EXPECT_FALSE(g.track(at(0, 15, 20, 800, 600)));  // as read: nothing changed
  EXPECT_TRUE(g.track(at(1, 99, 20, 800, 600)));
  EXPECT_TRUE(g.track(at(1.5, 15, 20, 800, 600)));
  EXPECT_FALSE(g.track(at(5, 15, 20, 800, 600)));
  g.save();
  EXPECT_EQ(slurp(file), R"({"x":15,"y":20,"w":800,"h":600})");
}

TEST_F(Tracker, MaximisingKeepsTheNormalPlacementAndRestoringWritesItBack) {
  WindowGeometry g(file);
  // Maximised before anything was seen: nothing to keep.
  EXPECT_FALSE(g.track(at(0, 0, 0, 1920, 1050, true)));
  g.track(at(1, 40, 50, 900, 700));
  g.track(at(2.5, 40, 50, 900, 700));
  EXPECT_TRUE(g.track(at(3, 0, 0, 1920, 1050, true)));
  g.track(at(4.5, 0, 0, 1920, 1050, true));
  EXPECT_EQ(load_window_geometry(file), (Olcu{40, 50, 900, 700, true}));
  g.track(at(5, 40, 50, 900, 700));
  g.track(at(6.5, 40, 50, 900, 700));
  EXPECT_EQ(load_window_geometry(file), (Olcu{40, 50, 900, 700, false}));
}

TEST_F(Tracker, UnobservedFramesNeverReachTheFile) {
  WindowGeometry g(file);
  g.track(at(0, 40, 50, 900, 700));
  auto hidden = at(0.5, -32000, -32000, 160, 28);
  hidden.observed = false;
  auto minimized = at(0.6, -32000, -32000, 160, 28);
  minimized.minimized = true;
  auto no_rect = at(0.7, 1, 1, 500, 500);
  no_rect.inner.reset();
  for (const auto& f : {hidden, minimized, no_rect}) EXPECT_FALSE(g.track(f));
  g.track(at(2, 40, 50, 900, 700));
  EXPECT_EQ(load_window_geometry(file), (Olcu{40, 50, 900, 700, false}));
}

TEST_F(Tracker, ExitWritesAChangeYoungerThanASecond) {
  WindowGeometry g(file);
  g.track(at(0, 40, 50, 900, 700));
  g.track(at(0.2, 40, 50, 1000, 700));
  g.save();
  EXPECT_EQ(load_window_geometry(file), (Olcu{40, 50, 1000, 700, false}));
}

TEST_F(Tracker, AFailedWriteIsNotRetriedUntilTheNextChange) {
  fs::create_directories(file);  // a folder where the file should be
  WindowGeometry g(file);
  g.track(at(0, 40, 50, 900, 700));
  g.save();
  EXPECT_EQ(g.saved(), g.current());
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(Tracker, TextThatIsNoPlacementIsKeptAsideNotOverwritten) {
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {
      {R"({"x":"15","y":20,"w":800,"h":600})", true},
      {"not json", true},
      {R"({"x":15,"y":20,"w":8,"h":600})", false},  // read, but too small for a window: the default one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(file) << c.text;
    const auto before = store::moved_aside_files().size();
    WindowGeometry g(file);
    EXPECT_FALSE(g.current());
    g.track(at(0, 40, 50, 900, 700));
    g.save();
    EXPECT_EQ(load_window_geometry(file), (Olcu{40, 50, 900, 700, false}));
    auto moved = store::moved_aside_files();
    ASSERT_EQ(moved.size(), before + (c.kept ? 1 : 0));
    if (!c.kept) continue;
    EXPECT_EQ(moved.back().parent_path(), file.parent_path());
    EXPECT_TRUE(moved.back().filename().string().starts_with("pencere.json.rejected-"));
    EXPECT_EQ(slurp(moved.back()), c.text);
  }
}

}  // namespace
}  // namespace kvd
