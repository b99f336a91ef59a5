// The details panel: its columns, its facts, and what it draws for no selection
// or a selection that has gone.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <set>
#include <sstream>

#include "detail_fixture.h"
#include "gui/detail_ui/details_panel.h"
#include "gui/options_ui/text_finder.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui::test {
namespace {

using store::ItemStatus;

TEST(DetailsColumns, NarrowAndWide) {
  for (const auto& [width, facts, graph, map] :
       std::vector<std::tuple<float, float, float, float>>{{600, 192, 180, 204}, {1400, 300, 300, 776}}) {
    const DetailsColumns c = details_columns(width);
    EXPECT_FLOAT_EQ(c.facts, facts) << width;
    EXPECT_FLOAT_EQ(c.graph, graph) << width;
    EXPECT_FLOAT_EQ(c.map_left, facts + 12) << width;
    EXPECT_FLOAT_EQ(c.map_right - c.map_left, map) << width;
  }
}

struct DetailsPanel : CoreFixture {
  const Palette& p = current_look().palette;
};

TEST_F(DetailsPanel, FactsOfARunningAndAStoppedDownload) {
  store::Item row = add_row(1, std::nullopt, 2048, ItemStatus::Downloading);
  row.error.clear();
  Progress progress;
  progress.active = 3;
  auto rows = details_rows(row, LiveJob{&progress, 4096}, p);
  ASSERT_EQ(rows.size(), 8u);
  const std::vector<std::pair<std::string, std::string>> want{{"File", "file1.bin"},
                                                              {"Size", "unknown"},
                                                              {"Downloaded", "2.00 KB"},
                                                              {"Speed", "4.00 KB/s"},
                                                              {"Time left", ""},
                                                              {"Connections", "3"},
                                                              {"Resume capability", "No"},
                                                              {"Address", row.url}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].label, want[i].first) << i;
    EXPECT_EQ(rows[i].value, want[i].second) << i;
  }
  EXPECT_EQ(rows[3].colour, p.accent);
  EXPECT_EQ(rows[7].colour, p.sub);

  row.size = 10240;
  row.status = ItemStatus::Error;
  row.error = "Server refused";
  rows = details_rows(row, LiveJob{}, p);
  ASSERT_EQ(rows.size(), 9u) << "the error is a ninth row";
  EXPECT_EQ(rows[1].value, "10.00 KB");
  EXPECT_EQ(rows[3].value, "") << "no speed while not running";
  EXPECT_EQ(rows[4].value, "");
  EXPECT_EQ(rows[5].value, "") << "no connections while not running";
  EXPECT_EQ(rows[8].label, "Error");
  EXPECT_EQ(rows[8].value, "Server refused");
  EXPECT_EQ(rows[8].colour, p.err);
}

TEST_F(DetailsPanel, NothingSelectedInvitesInTheMiddle) {
  kvd::test::FrameDriver driver(ImVec2(800, 200));
  ImVec2 text_min, text_max, room_min, room_max;
  driver.frames(2, [&] {
    room_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    room_max = ImVec2(room_min.x + avail.x, room_min.y + avail.y);
    details_panel(*app, 0.016f);
    text_min = ImGui::GetItemRectMin();
    text_max = ImGui::GetItemRectMax();
  });
  EXPECT_NEAR((text_min.x + text_max.x) / 2, (room_min.x + room_max.x) / 2, 1.0);
  EXPECT_NEAR((text_min.y + text_max.y) / 2, (room_min.y + room_max.y) / 2, 1.0);
}

TEST_F(DetailsPanel, FirstSelectedShownAndAGoneOneDrawsNothing) {
  add_row(1, 1000, 1000, ItemStatus::Done);
  add_row(2, 1000, 0, ItemStatus::Stopped);
  kvd::test::FrameDriver driver(ImVec2(900, 200));
  const ImU32 full_cell = im_u32(p.accent);  // the first cell of a full map
  app->selection = {1, 2};
  driver.frames(2, [&] { details_panel(*app, 0.016f); });
  EXPECT_TRUE(driver.bounds_of(full_cell)) << "the finished download, first in the selection";

  app->selection = {7, 1};
  driver.frames(2, [&] { details_panel(*app, 0.016f); });
  EXPECT_FALSE(driver.bounds_of(im_u32(p.widget))) << "the first id is gone: nothing is drawn";
}

// A failed download's error is read whole, word by word, inside the fact column of
// a panel at its default height (190 with its 12-point margins) and at its least
// (140): the text wraps at the column's edge, and the column scrolls when its rows
// are taller than the panel.
TEST_F(DetailsPanel, TheWholeErrorTextIsReadable) {
  store::Item& row = add_row(1, 1000, 0, ItemStatus::Error);
  row.error = "Server answered 403 Forbidden: signed link expired; fetch fresh token from page";
  app->selection = {1};
  std::vector<std::string> words;
  std::istringstream split(row.error);
  for (std::string w; split >> w;) words.push_back(w);
  constexpr float kWidth = 1256;
  for (const float height : {166.0f, 116.0f}) {
    SCOPED_TRACE(height);
    kvd::test::FrameDriver driver(ImVec2(1300, 400));
    ImRect panel;
    auto ui = [&] {
      ImGui::BeginChild("##panel", ImVec2(kWidth, height));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      panel = ImRect(at, ImVec2(at.x + details_columns(kWidth).facts, at.y + height));
      details_panel(*app, 0.016f);
      ImGui::EndChild();
    };
    std::set<std::string> read;
    driver.frames_at_every_scroll(ui, [&] {
      for (const std::string& w : words)
        for (const DrawnText& t : drawn_texts(w))
          if (panel.Contains(ImRect(t.box.first, t.box.second))) read.insert(w);
    });
    for (const std::string& w : words) EXPECT_TRUE(read.contains(w)) << w;
  }
}

}  // namespace
}  // namespace kvd::ui::test
