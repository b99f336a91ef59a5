// The segment map: its grid, where its cells come from (the running job, a
// finished row, the resume file through the core's cache) and their easing.
#include <gtest/gtest.h>

#include <cmath>

#include "detail_fixture.h"
#include "gui/detail_ui/segment_map.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui::test {
namespace {

using store::ItemStatus;

TEST(SegmentGrid, CellsThatFit) {
  const struct {
    ImVec2 size;
    int columns, rows;
  } cases[] = {
      {{300, 200}, 21, 11},
      {{5, 5}, 1, 1},      // smaller than one cell: still one
      {{11, 57}, 1, 1},    // exactly one cell each way
      {{25, 71}, 2, 2},
      {{-40, -40}, 1, 1},  // a collapsed rectangle
  };
  for (const auto& c : cases) {
    SegmentGrid g = segment_grid(c.size);
    EXPECT_EQ(g.columns, c.columns) << c.size.x << "x" << c.size.y;
    EXPECT_EQ(g.rows, c.rows) << c.size.x << "x" << c.size.y;
  }
}

using SegmentMap = CoreFixture;

TEST_F(SegmentMap, FinishedRowIsFullAndUnknownSizeEmpty) {
  store::Item done = add_row(1, 4000, 4000, ItemStatus::Done);
  SegmentView v = segment_view(*app, 1, done, 8, 0.016f);
  EXPECT_EQ(v.cells, std::vector<float>(8, 1.0f));
  EXPECT_TRUE(v.parts.empty());
  EXPECT_EQ(v.total, 4000u);

  store::Item running = add_row(2, std::nullopt, 0, ItemStatus::Downloading);
  run(2);
  v = segment_view(*app, 2, running, 8, 0.016f);
  EXPECT_EQ(v.cells, std::vector<float>(8, 0.0f)) << "a running download of unknown size";
  EXPECT_EQ(v.total, 0u);
  EXPECT_TRUE(working_cells(v).empty());
}

TEST_F(SegmentMap, RunningJobCellsEaseTowardTheProgressAndRestartOnANewCellCount) {
  store::Item row = add_row(3, 800, 0, ItemStatus::Downloading);
  Progress& progress = *run(3).shares.progress;
  progress.total = 800;
  // Cells of 100 bytes: the first two done, half of the fourth, the rest missing.
  progress.set_parts({{0, 200, 300, true}, {300, 350, 400, false}, {400, 400, 800, true}});
  SegmentView v = segment_view(*app, 3, row, 8, 0.1f);
  const std::vector<float> target{1, 1, 0, 0.5f, 0, 0, 0, 0};
  EXPECT_EQ(v.cells, target) << "a first frame takes the values as they are";
  EXPECT_EQ(working_cells(v), (std::vector<std::size_t>{2, 4}));

  progress.set_parts({{0, 300, 300, false}, {300, 400, 400, false}, {400, 800, 800, false}});
  v = segment_view(*app, 3, row, 8, 0.1f);  // halfway: min(5 x 0.1, 1)
  const std::vector<float> eased{1, 1, 0.5f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(v.cells[i], eased[i]) << i;
  EXPECT_TRUE(working_cells(v).empty());

  v = segment_view(*app, 3, row, 4, 0.1f);
  EXPECT_EQ(v.cells, std::vector<float>(4, 1.0f)) << "resized: the new values at once";
}

TEST_F(SegmentMap, StoppedRowShowsTheResumeFileReadOnce) {
  const struct {
    const char* what;
    const char* file;  // nullptr: none
    std::uint64_t done;
    std::vector<float> cells;
    std::size_t parts;
  } cases[] = {
      {"listed gaps", R"({"remaining":[[0,100],[250,400]]})", 250, {0, 1, 0.5f, 0}, 2},
      {"nothing listed, nothing done: all missing", R"({"remaining":[]})", 0, {0, 0, 0, 0}, 1},
      {"nothing listed, bytes done: all present", R"({"remaining":[]})", 10, {1, 1, 1, 1}, 0},
      {"no file, bytes done", nullptr, 10, {1, 1, 1, 1}, 0},
  };
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    store::Item& added = add_row(++id, 400, c.done, ItemStatus::Stopped);
    if (c.file) kvd::test::write_file(added.dest.string() + ".part.kvd", c.file);
    const store::Item row = added;
    SegmentView v = segment_view(*app, id, row, 4, 0.016f);
    EXPECT_EQ(v.cells, std::vector<float>(4, 0.0f)) << c.what << ": nothing drawn from the disk on this thread";
    ASSERT_EQ(readers.bodies.size(), 1u) << c.what;
    run_readers();
    for (int frame = 0; frame < 3; ++frame) {
      v = segment_view(*app, id, row, 4, 0.016f);
      EXPECT_EQ(v.cells, c.cells) << c.what;
      EXPECT_EQ(v.parts.size(), c.parts) << c.what;
      EXPECT_TRUE(working_cells(v).empty()) << c.what << ": no connection works on a stopped download";
    }
    EXPECT_TRUE(readers.bodies.empty()) << c.what << ": read once";
  }
}

TEST_F(SegmentMap, AStoppedRowIsReadAgainOnceItsCountChanged) {
  store::Item& added = add_row(5, 400, 100, ItemStatus::Stopped);
  kvd::test::write_file(added.dest.string() + ".part.kvd", R"({"remaining":[[100,400]]})");
  store::Item row = added;
  segment_view(*app, 5, row, 4, 0.016f);
  run_readers();
  EXPECT_EQ(segment_view(*app, 5, row, 4, 0.016f).cells, (std::vector<float>{1, 0, 0, 0}));

  // It ran and stopped again meanwhile.
  kvd::test::write_file(added.dest.string() + ".part.kvd", R"({"remaining":[[300,400]]})");
  row.done = 300;
  EXPECT_EQ(segment_view(*app, 5, row, 4, 0.016f).cells, (std::vector<float>{1, 0, 0, 0}));
  run_readers();
  EXPECT_EQ(segment_view(*app, 5, row, 4, 0.016f).cells, (std::vector<float>{1, 1, 1, 0}));
}

TEST_F(SegmentMap, WorkingConnectionsPulseAndShowDotsOnlyWhileRunning) {
  store::Item row = add_row(6, 1000, 0, ItemStatus::Downloading);
  Progress& progress = *run(6).shares.progress;
  progress.total = 1000;
  progress.set_parts({{0, 100, 500, true}, {500, 600, 1000, true}});
  kvd::test::FrameDriver driver(ImVec2(500, 300));
  const Palette& p = current_look().palette;
  const ImVec2 min(20, 40), max(320, 240);
  auto draw = [&] { paint_segment_map(*app, ImGui::GetWindowDrawList(), min, max, 6, row, 0.016f, 0.0); };
  driver.frames(2, draw);
  // The halo around each dot: its radius pulses with the part's number and the time.
  const ImU32 halo = im_u32(color_from_rgb(p.accent2, 0.18f));
  const float r0 = 7 + 3 * 0.5f, r1 = 7 + 3 * static_cast<float>(std::sin(1.0) * 0.5 + 0.5);
  auto dots = driver.bounds_of(halo);
  ASSERT_TRUE(dots) << "two dots on the strip";
  // The opaque edge of an anti-aliased shape lies half a point inside it.
  EXPECT_NEAR(dots->first.x, 20 + 300 * 0.1f - r0 + 0.5f, 0.1);
  EXPECT_NEAR(dots->second.x, 20 + 300 * 0.6f + r1 - 0.5f, 0.1);
  EXPECT_NEAR(dots->first.y, 240 - 12 - r1 + 0.5f, 0.1) << "centred on the strip";

  app->running.clear();
  row.status = ItemStatus::Done;
  driver.frames(2, draw);
  EXPECT_FALSE(driver.bounds_of(halo)) << "a finished download has no working connection";
  auto strip = driver.fill_at(ImVec2(170, 240 - 12));
  ASSERT_TRUE(strip);
  EXPECT_EQ(*strip, im_u32(mix_color(p.accent, p.accent2, 0.5f))) << "a plain coloured strip";
}

}  // namespace
}  // namespace kvd::ui::test
