#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"
#include "main_fixture.h"

namespace kvd::ui::test {
namespace {

using store::ItemStatus;

struct RowMenuFixture : MainFixture {
  // The row's place in the table; the list is in id order.
  ImVec2 row_at(int r) {
    ImGuiWindow* rows = window_named("##rows");
    float step = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(rows->Pos.x + 60, rows->Pos.y + step * static_cast<float>(r) + kRowHeight / 2);
  }
  void open_on(int r) {
    right_click(row_at(r));
    ASSERT_TRUE(menu_open());
  }
  bool offered(const char* key) { return find_in_popup(tr(key)).has_value(); }
};

TEST_F(RowMenuFixture, EntriesFollowTheClickedRow) {
  rows({{1, dir.path() / "done.bin", 5, ItemStatus::Done}, {2, dir.path() / "run.bin", 5, ItemStatus::Downloading},
        {3, dir.path() / "stopped.bin", 5, ItemStatus::Stopped}});
  view.table.sort_ascending = true;
  running(2, 10);
  frames();
  struct Case {
    int row;
    std::vector<const char*> on, off;
  };
  const Case cases[] = {
      {0, {"act.open", "act.redownload", "act.copy_url", "act.remove"}, {"act.resume", "act.relink", "act.stop"}},
      {1, {"act.stop", "act.relink", "act.copy_url", "act.remove"}, {"act.resume", "act.redownload", "act.open"}},
      {2, {"act.resume", "act.redownload", "act.relink", "act.open_folder"}, {"act.stop", "act.open"}},
  };
  for (const auto& c : cases) {
    open_on(c.row);
    for (const char* key : c.on) EXPECT_TRUE(offered(key)) << c.row << " " << key;
    for (const char* key : c.off) EXPECT_FALSE(offered(key)) << c.row << " " << key;
  }
}

TEST_F(RowMenuFixture, DownloadEntriesTakeTheSelectionFileEntriesTheRow) {
  rows({{1, dir.path() / "a.bin"}, {2, dir.path() / "b.bin"}, {3, dir.path() / "c.bin"}});
  view.table.sort_ascending = true;
  app->selection = {1, 2, 3};
  frames();
  open_on(1);
  ASSERT_TRUE(click_in_popup(tr("act.remove")));
  EXPECT_FALSE(menu_open());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<act::Remove>(actions[0]).ids, (Ids{1, 2, 3}));
  actions.clear();
  open_on(1);
  ASSERT_TRUE(click_in_popup(tr("act.properties")));
  EXPECT_EQ(std::get<act::OpenDownloadWindow>(actions.at(0)).id, 2u);
  actions.clear();
  open_on(1);
  ASSERT_TRUE(click_in_popup(tr("act.sync"), std::nullopt, 0.1f));  // a check box, not a full row
  EXPECT_EQ(std::get<act::ToggleSync>(actions.at(0)).ids, (Ids{1, 2, 3}));
  EXPECT_FALSE(menu_open());

  // An unselected row replaces the selection first.
  app->selection = {1, 2};
  actions.clear();
  open_on(2);
  EXPECT_EQ(app->selection, (Ids{3}));
  ASSERT_TRUE(click_in_popup(tr("act.resume")));
  EXPECT_EQ(std::get<act::Start>(actions.at(0)).ids, (Ids{3}));
}

}  // namespace
}  // namespace kvd::ui::test
