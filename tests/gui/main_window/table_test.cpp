#include <gtest/gtest.h>

#include <functional>

#include "gui/main_window/rows.h"
#include "gui/main_window/side_panel.h"
#include "gui/store/categories.h"
#include "gui/toolkit/imcolor.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

using app::ListFilter;
using app::SortColumn;
using store::ItemStatus;
using Ids = std::vector<std::uint64_t>;

// The category table is published for the whole process: a test that changes it
// puts the built-in one back.
struct BuiltInCategoriesAfter {
  ~BuiltInCategoriesAfter() { store::set_category_table(store::default_category_table()); }
};

struct FilterCase {
  const char* what;
  ListFilter filter;
  const char* search;
  Ids expected;
};

TEST_F(TableFixture, FilterAndSearchPickTheRows) {
  rows({{1, "/d/Holiday/film.MKV", 10, ItemStatus::Done},
        {2, "/d/ÇÖZÜM.pdf", 20, ItemStatus::Stopped},
        {3, "/d/notes.txt", std::nullopt, ItemStatus::Error},
        {4, "/d/film-archive/readme.zip", 5, ItemStatus::Queued}});
  app->downloads[3].in_queue = true;
  app->downloads[3].queue = 7;
  state.sort_column = SortColumn::LastTry;
  state.sort_ascending = true;
  const FilterCase cases[] = {
      {"all, no search", {ListFilter::Kind::All, 0}, "", {1, 2, 3, 4}},
      {"capitals find lower case", {ListFilter::Kind::All, 0}, "FILM", {1}},
      {"the folder is not searched", {ListFilter::Kind::All, 0}, "holiday", {}},
      {"full Unicode lower-casing", {ListFilter::Kind::All, 0}, "çözüm", {2}},
      {"finished", {ListFilter::Kind::Finished, 0}, "", {1}},
      {"unfinished", {ListFilter::Kind::Unfinished, 0}, "", {2, 3, 4}},
      {"queue", {ListFilter::Kind::Queue, 7}, "", {4}},
      {"other queue", {ListFilter::Kind::Queue, 0}, "", {}},
      {"video category", {ListFilter::Kind::Category, 4}, "", {1}},
      {"compressed category and search", {ListFilter::Kind::Category, 0}, "READ", {4}},
      {"filter first, then search", {ListFilter::Kind::Finished, 0}, "notes", {}},
  };
  for (const auto& c : cases) {
    app->list_filter = c.filter;
    app->search_text = c.search;
    EXPECT_EQ(shown_ids(), c.expected) << c.what;
  }
  // The names kept from the last frame follow a renamed or removed row.
  app->list_filter = {};
  app->search_text = "notes";
  EXPECT_EQ(shown_ids(), (Ids{3}));
  app->downloads[2].dest = "/d/renamed.txt";
  EXPECT_EQ(shown_ids(), (Ids{}));
  app->downloads.erase(app->downloads.begin());
  app->search_text = "film";
  EXPECT_EQ(shown_ids(), (Ids{})) << "film.MKV left the list";
}

struct SortCase {
  SortColumn column;
  bool ascending;
  Ids expected;
};

TEST_F(TableFixture, SortIsStableUnderBothDirections) {
  rows({{1, "/d/b.bin", 300, ItemStatus::Done, "x"},
        {2, "/d/A.bin", std::nullopt, ItemStatus::Queued, "B"},
        {3, "/d/b.bin", 100, ItemStatus::Error, "a"},
        {4, "/d/c.bin", 100, ItemStatus::Downloading, "B"}});
  running(4, 50);  // 100 bytes left at 50/s
  running(1, 10);
  app->downloads[0].done = 0;
  const SortCase cases[] = {
      {SortColumn::Name, true, {2, 1, 3, 4}},   // A < b = b < c; equal names keep list order
      {SortColumn::Name, false, {4, 1, 3, 2}},
      {SortColumn::Size, true, {2, 3, 4, 1}},   // no size first, equal sizes in list order
      {SortColumn::Size, false, {1, 3, 4, 2}},  // and last when descending
      {SortColumn::Status, true, {2, 4, 1, 3}},
      {SortColumn::TimeLeft, true, {4, 1, 2, 3}},
      {SortColumn::Speed, false, {4, 1, 2, 3}},
      {SortColumn::LastTry, false, {4, 3, 2, 1}},
      {SortColumn::Description, true, {2, 4, 3, 1}},  // byte-wise: "B" < "a"
  };
  for (const auto& c : cases) {
    state.sort_column = c.column;
    state.sort_ascending = c.ascending;
    EXPECT_EQ(shown_ids(), c.expected) << static_cast<int>(c.column) << " " << c.ascending;
  }
  app->running.clear();
  state.sort_column = SortColumn::Speed;
  EXPECT_EQ(shown_ids(), (Ids{1, 2, 3, 4})) << "nothing runs: list order";
}

// The table keeps its order and counts between frames; after every kind of change
// they must be what a table seeing the list for the first time works out.
TEST_F(TableFixture, KeptOrderAndCountsFollowEveryChange) {
  const BuiltInCategoriesAfter restore;
  rows({{1, "/d/b.mkv", 300, ItemStatus::Done, "x"},
        {2, "/d/A.zip", std::nullopt, ItemStatus::Queued, "B"},
        {3, "/d/b.mkv", 100, ItemStatus::Error, "a"},
        {4, "/d/c.pdf", 100, ItemStatus::Downloading, "B"},
        {5, "/d/film.mkv", 50, ItemStatus::Stopped, "c"}});
  app->settings.queues.push_back(named_queue(3, "Three"));
  auto item = [&](std::uint64_t id) -> store::Item& {
    return *std::find_if(app->downloads.begin(), app->downloads.end(), [&](auto& r) { return r.id == id; });
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"nothing", [] {}},
      {"sorted by name", [&] { state.sort_column = SortColumn::Name; }},
      {"a row renamed", [&] { item(3).dest = "/d/a.mkv"; }},
      {"a row moved to another folder", [&] { item(1).dest = "/e/b.mkv"; }},
      {"descending", [&] { state.sort_ascending = !state.sort_ascending; }},
      {"a row added",
       [&] {
         store::Item added;
         added.id = 6;
         added.dest = "/d/B.mkv";
         app->downloads.push_back(added);
       }},
      {"a row removed", [&] { app->downloads.erase(app->downloads.begin()); }},
      {"sorted by size", [&] { state.sort_column = SortColumn::Size; }},
      {"a size learnt", [&] { item(2).size = 1; }},
      {"sorted by status", [&] { state.sort_column = SortColumn::Status; }},
      {"a status changed", [&] { item(4).status = ItemStatus::Done; }},
      {"sorted by description", [&] { state.sort_column = SortColumn::Description; }},
      {"a description changed", [&] { item(5).desc = "A"; }},
      {"sorted by speed", [&] { state.sort_column = SortColumn::Speed; }},
      {"a job started", [&] { running(4, 50); }},
      {"its speed changed", [&] { running(4, 5); running(2, 9); }},
      {"sorted by time left", [&] { state.sort_column = SortColumn::TimeLeft; }},
      {"bytes arrived", [&] { item(4).done = 90; }},
      {"the jobs ended", [&] { app->running.clear(); }},
      {"filtered by category", [&] { app->list_filter = {ListFilter::Kind::Category, 4}; }},
      {"a row's category changed", [&] { item(5).dest = "/d/film.zip"; }},
      {"the category table changed", [&] {
         store::CategoryTable table = store::default_category_table();
         table[0].clear();
         table[4] += " zip";
         store::set_category_table(table);
       }},
      {"filtered by queue", [&] { app->list_filter = {ListFilter::Kind::Queue, 3}; }},
      {"a row joined the queue", [&] { item(5).in_queue = true; item(5).queue = 3; }},
      {"a queue added", [&] { app->settings.queues.push_back(named_queue(4, "Four")); }},
      {"finished only", [&] { app->list_filter = {ListFilter::Kind::Finished, 0}; }},
      {"searched", [&] { app->list_filter = {}; app->search_text = "B"; }},
      {"search changed", [&] { app->search_text = "film"; }},
      {"list replaced", [&] { rows({{9, "/d/z.mkv"}, {8, "/d/y.zip", 1, ItemStatus::Done}}); }},
  };
  auto counts_text = [](const SidePanelCounts& c) {
    std::string t = std::to_string(c.all) + "/" + std::to_string(c.finished) + "/" + std::to_string(c.unfinished);
    for (auto n : c.categories) t += " " + std::to_string(n);
    for (const auto& [id, n] : c.queues) t += " q" + std::to_string(id) + "=" + std::to_string(n);
    return t;
  };
  for (const auto& c : changes) {
    c.apply();
    TableState fresh;
    fresh.sort_column = state.sort_column;
    fresh.sort_ascending = state.sort_ascending;
    Ids kept_ids;
    for (auto i : shown_rows(*app, state)) kept_ids.push_back(app->downloads[i].id);
    Ids fresh_ids;
    for (auto i : shown_rows(*app, fresh)) fresh_ids.push_back(app->downloads[i].id);
    EXPECT_EQ(kept_ids, fresh_ids) << c.what;
    EXPECT_EQ(counts_text(side_panel_counts(*app, state)), counts_text(side_panel_counts(*app, fresh))) << c.what;
  }
}

// The categories of Options are an input of the rows too: a change of the table
// reaches the side panel's counts, the category filter and the rows' dots.
TEST_F(TableFixture, ACategoryTableChangeReachesTheCountsTheFilterAndTheDots) {
  const BuiltInCategoriesAfter restore;
  rows({{1, "/d/film.mkv"}, {2, "/d/notes.txt"}});
  const Palette& p = current_look().palette;
  auto dot = [&] {
    driver.frames(2, ui());
    return driver.fill_at(ImVec2(origin.x + 16, row_at(0).y));
  };
  app->list_filter = {ListFilter::Kind::Category, 4};
  ASSERT_EQ(shown_ids(), Ids{1});
  EXPECT_EQ(dot(), im_u32(p.err)) << "a video";
  EXPECT_EQ(side_panel_counts(*app, state).categories[4], 1u);

  store::CategoryTable table = store::default_category_table();
  table[0] += " mkv";  // the first category listing an extension has it
  store::set_category_table(table);
  EXPECT_TRUE(shown_ids().empty()) << "no longer a video";
  app->list_filter = {ListFilter::Kind::Category, 0};
  EXPECT_EQ(shown_ids(), Ids{1});
  EXPECT_EQ(dot(), im_u32(p.warn)) << "compressed";
  const SidePanelCounts counts = side_panel_counts(*app, state);
  EXPECT_EQ(counts.categories[0], 1u);
  EXPECT_EQ(counts.categories[4], 0u);
}

// The order and the counts read a row's file name, never its folder: a row moved
// to another folder leaves them as they were, without working them out again.
TEST_F(TableFixture, AFolderChangeAloneLeavesTheWorkedOutRows) {
  rows({{1, "/d/b.mkv", 300, ItemStatus::Done}, {2, "/d/a.zip", 100, ItemStatus::Queued}});
  state.sort_column = SortColumn::Name;
  state.sort_ascending = true;
  const Ids order = {2, 1};
  auto shown_ids = [&] {
    Ids ids;
    for (auto i : shown_rows(*app, state)) ids.push_back(app->downloads[i].id);
    return ids;
  };
  ASSERT_EQ(shown_ids(), order);
  const auto worked = state.rows_changed;
  app->downloads[0].dest = "/elsewhere/b.mkv";
  EXPECT_EQ(shown_ids(), order);
  EXPECT_EQ(state.rows_changed, worked);
  app->downloads[0].dest = "/elsewhere/0.mkv";
  EXPECT_EQ(shown_ids(), (Ids{1, 2}));
  EXPECT_GT(state.rows_changed, worked);
}

TEST_F(TableFixture, HeaderClicksChooseTheSort) {
  rows({{1, "/d/a.bin", 5}, {2, "/d/b.bin"}});
  driver.frames(2, ui());
  click(header_at(1));
  EXPECT_EQ(state.sort_column, SortColumn::Size);
  EXPECT_TRUE(state.sort_ascending);
  EXPECT_EQ(shown_ids(), (Ids{2, 1}));
  click(header_at(1));
  EXPECT_FALSE(state.sort_ascending);
  click(header_at(2));
  EXPECT_EQ(state.sort_column, SortColumn::Status);
  EXPECT_TRUE(state.sort_ascending);
}

TEST_F(TableFixture, ClicksSelectWithShiftAndCtrl) {
  rows({{1, "/d/a.bin"}, {2, "/d/b.bin"}, {3, "/d/c.bin"}, {4, "/d/d.bin"}});
  state.sort_ascending = true;  // list order, so row r is id r + 1
  driver.frames(2, ui());
  click(row_at(0));
  EXPECT_EQ(app->selection, (Ids{1}));
  click(row_at(2), false, true);
  EXPECT_EQ(app->selection, (Ids{1, 2, 3}));
  click(row_at(1), true);
  EXPECT_EQ(app->selection, (Ids{1, 3}));
  EXPECT_EQ(state.selection_anchor, 2u);
  click(row_at(3), false, true);
  EXPECT_EQ(app->selection, (Ids{2, 3, 4})) << "the anchor moved with the Ctrl-click";

  // Ctrl-clicking the only selected row empties the selection; Shift then ranges from it.
  click(row_at(0));
  click(row_at(0), true);
  EXPECT_TRUE(app->selection.empty());
  click(row_at(2), false, true);
  EXPECT_EQ(app->selection, (Ids{1, 2, 3}));

  // An anchor hidden by the search: Shift selects the clicked row alone.
  click(row_at(3));
  app->search_text = "a";
  driver.frames(2, ui());
  click(row_at(0), false, true);
  EXPECT_EQ(app->selection, (Ids{1}));
}

TEST_F(TableFixture, SecondaryClickKeepsASelectionItIsPartOf) {
  rows({{1, "/d/a.bin"}, {2, "/d/b.bin"}, {3, "/d/c.bin"}});
  state.sort_ascending = true;
  app->selection = {1, 2};
  driver.frames(2, ui());
  auto right_click = [&](ImVec2 at) {
    driver.move_mouse(at);
    driver.frame(ui());
    driver.press(1);
    driver.frame(ui());
    driver.release(1);
    driver.frame(ui());
  };
  right_click(row_at(1));
  EXPECT_EQ(app->selection, (Ids{1, 2}));
  press_key(ImGuiKey_Escape);  // the row menu opened over the next rows
  right_click(row_at(2));
  EXPECT_EQ(app->selection, (Ids{3}));
}

TEST_F(TableFixture, DoubleClickAsksForTheDownloadWindow) {
  rows({{1, "/d/a.bin"}, {2, "/d/b.bin"}});
  state.sort_ascending = true;
  driver.frames(2, ui());
  click(row_at(1));
  EXPECT_TRUE(actions.empty());
  click(row_at(1));
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<act::OpenDownloadWindow>(actions[0]));
  EXPECT_EQ(std::get<act::OpenDownloadWindow>(actions[0]).id, 2u);
}

TEST_F(TableFixture, DeleteAndCtrlAPushTheRightActions) {
  rows({{1, "/d/a.bin"}, {2, "/d/b.bin"}, {3, "/d/c.txt"}});
  state.sort_ascending = false;  // newest first
  driver.frames(2, ui());

  press_key(ImGuiKey_Delete);
  EXPECT_TRUE(actions.empty()) << "nothing selected";

  app->search_text = "bin";
  press_key(ImGuiKey_A, true);
  EXPECT_EQ(app->selection, (Ids{2, 1})) << "the shown rows in display order";

  // Hidden rows stay selected and Delete removes them too.
  app->search_text = "txt";
  press_key(ImGuiKey_Delete);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<act::Remove>(actions[0]).ids, (Ids{2, 1}));

  actions.clear();
  dialog_open = true;
  press_key(ImGuiKey_Delete);
  press_key(ImGuiKey_A, true);
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(app->selection, (Ids{2, 1}));
}

TEST_F(TableFixture, DeleteAndCtrlAWaitWhileATextFieldHasTheFocus) {
  rows({{1, "/d/a.bin"}, {2, "/d/b.bin"}});
  app->selection = {1};
  char text[16] = "";
  auto with_field = [&] {
    ImGui::InputText("##search", text, sizeof text);
    draw();
  };
  driver.frames(2, with_field);
  driver.click(ImVec2(20, 18), with_field);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  ImGui::GetIO().KeyCtrl = true;
  driver.key(ImGuiKey_A, true);
  driver.frame(with_field);
  driver.key(ImGuiKey_A, false);
  ImGui::GetIO().KeyCtrl = false;
  driver.key(ImGuiKey_Delete, true);
  driver.frame(with_field);
  driver.key(ImGuiKey_Delete, false);
  driver.frame(with_field);
  EXPECT_EQ(app->selection, (Ids{1}));
  EXPECT_TRUE(actions.empty()) << "a Delete typed into the search field removes nothing";
}

// Everything the last frame would hand the renderer.
std::string draw_bytes() {
  std::string out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    out.append(reinterpret_cast<const char*>(list->VtxBuffer.Data), static_cast<std::size_t>(list->VtxBuffer.size_in_bytes()));
    out.append(reinterpret_cast<const char*>(list->IdxBuffer.Data), static_cast<std::size_t>(list->IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      out.append(reinterpret_cast<const char*>(&cmd.ClipRect), sizeof cmd.ClipRect);
      out += std::to_string(cmd.ElemCount) + "/" + std::to_string(cmd.IdxOffset);
    }
  }
  return out;
}

TEST_F(TableFixture, TheBarGlidesTowardTheTrueFraction) {
  rows({{1, "/d/a.bin", 1000, ItemStatus::Stopped}});
  app->downloads[0].done = 600;
  float elapsed = 0;
  auto table = [&] {
    download_table(*app, state, TableFrame{current_look().palette, actions, elapsed, false, nullptr});
  };
  driver.frames(2, table);
  EXPECT_NEAR(app->displayed_progress[1], 0.6f, 1e-5) << "a new entry starts at the truth";
  app->displayed_progress[1] = 0.1f;
  elapsed = 0.1f;
  driver.frame(table);
  EXPECT_NEAR(app->displayed_progress[1], 0.4f, 1e-5) << "60 % of the gap at 0.1 s a frame";
  elapsed = 1.0f / 60;
  driver.frame(table);
  EXPECT_NEAR(app->displayed_progress[1], 0.4f + 0.2f * 0.1f, 1e-5) << "10 % of it at 1/60 s";

  // The window does not render a frame whose draw data equals the last one: a bar
  // that moved less than a pixel must give the same draw data, and the glide must
  // come to rest on the truth instead of closing a share of the gap for ever.
  elapsed = 0;
  // 100.65 and 100.75 of the 164-pixel bar: the same pixel, the same "61.4%".
  app->displayed_progress[1] = 0.6137f;
  driver.frame(table);
  const std::string first = draw_bytes();
  app->displayed_progress[1] = 0.6143f;
  driver.frame(table);
  EXPECT_EQ(draw_bytes(), first);

  elapsed = 1.0f / 60;
  for (int f = 0; f < 120 && app->displayed_progress[1] != 0.6f; ++f) driver.frame(table);
  EXPECT_EQ(app->displayed_progress[1], 0.6f) << "the glide rests on the truth";

  float shown = 0.5f;
  EXPECT_EQ(glide_toward(shown, 0.5f + 0.4f / 164, 0), 0.5f + 0.4f / 164) << "less than half a pixel: closed at once";
  shown = 0.5f;
  EXPECT_EQ(glide_toward(shown, 0.5f + 1.0f / 164, 0), 0.5f) << "a pixel away: it glides";
}

TEST(RowTexts, IconKeysAndTimeLeft) {
  const std::pair<const char*, const char*> keys[] = {
      {"film.MKV", "mkv"}, {".bashrc", ""}, {"..", ""}, {"noext", ""}, {"a.tar.GZ", "gz"}, {"x.", ""}};
  for (auto [name, key] : keys) EXPECT_EQ(icon_key(name), key) << name;
  EXPECT_EQ(time_left_text(3599), "59:59");
  EXPECT_EQ(time_left_text(3600), "1:00:00");
  EXPECT_EQ(time_left_text(0), "");
  EXPECT_EQ(time_left_text(356401), "");
}

}  // namespace
}  // namespace kvd::ui::test
