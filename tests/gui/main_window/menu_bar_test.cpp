/*
 * Drives the menu bar with the pointer as a user would and checks what each choice leaves behind.
 * Some entries push an action for the caller to carry out, while others change the app state or
 * settings directly, and for those several tests also compare the settings read back from disk.
 * The fixture's `menu` links the steps: open_menu and enter_submenu set it and click_in_popup
 * searches it, so a test has to open, enter and click in that order. The last fixture loads the
 * program's own fonts to compare the size and position of rows.
 */
#include <gtest/gtest.h>

#include "gui/harness/outside_names.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/text_finder.h"
#include "gui/store/settings.h"
#include "gui/toolkit/icons.h"
#include "main_fixture.h"

namespace kvd::ui::test {
namespace {

using app::ListFilter;
using store::ItemStatus;

// Looks at the newest action only, and gives null both for an empty list and for an action of
// another type, so a test can compare the result with nullptr without checking the size first. The
// pointer goes into `actions` and is good only until that list changes.
template <class T>
const T* last_as(const Actions& actions) {
  return actions.empty() ? nullptr : std::get_if<T>(&actions.back());
}

struct MenuBarFixture : MainFixture {
  void SetUp() override {
    MainFixture::SetUp();
    // Two unfinished rows and a done one, so entries for the selection and the one for completed
    // downloads both have something to act on. The frame after it lets the panels draw once before
    // a test looks for the bar.
    rows({{1, dir.path() / "a.bin"}, {2, dir.path() / "b.bin"}, {3, dir.path() / "c.bin", 10, ItemStatus::Done}});
    frames();
  }
  // Opens the menu, clicks the entry; false when either could not be found.
  bool choose(const char* title, const char* entry) {
    // Cleared first, so whatever is in the list afterwards came from this one choice; tests rely
    // on that when they expect exactly one action, or none. The menu is opened anew each time, and
    // open_menu closes one left open by an earlier choice.
    actions.clear();
    if (!open_menu(tr(title))) return false;
    return click_in_popup(tr(entry));
  }
};

TEST_F(MenuBarFixture, FileEntriesPushTheirActions) {
  struct Case {
    const char* entry;
    std::function<bool(const Actions&)> pushed;
  };
  // The three bulk entries push the same action type and differ only in its mode, so the type
  // alone would not tell a mixed-up entry.
  auto bulk = [](act::BulkMode mode) {
    return [mode](const Actions& a) { return last_as<act::OpenBulk>(a) && last_as<act::OpenBulk>(a)->mode == mode; };
  };
  const Case cases[] = {
      {"act.add_url", [](const Actions& a) { return last_as<act::AddUrl>(a) != nullptr; }},
      {"act.batch", bulk(act::BulkMode::Pattern)},
      {"act.batch_clip", bulk(act::BulkMode::List)},
      {"act.grabber", bulk(act::BulkMode::Grabber)},
      {"act.import", [](const Actions& a) { return last_as<act::ImportList>(a) != nullptr; }},
      {"act.export", [](const Actions& a) { return last_as<act::ExportList>(a) != nullptr; }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(choose("menu.file", c.entry)) << c.entry;
    EXPECT_EQ(actions.size(), 1u) << c.entry;
    EXPECT_TRUE(c.pushed(actions)) << c.entry;
    EXPECT_FALSE(menu_open()) << c.entry << " closes the menu";
  }
  // Kept out of the table because its menu is expected to stay open, against the check made for
  // the others.
  ASSERT_TRUE(choose("menu.file", "act.exit"));
  EXPECT_NE(last_as<act::Exit>(actions), nullptr);
  EXPECT_TRUE(menu_open()) << "Exit leaves the menu open";
}

TEST_F(MenuBarFixture, ExportWaitsForADownload) {
  // The export row is enabled by the list having downloads, so emptying the list disables it. A
  // disabled row never becomes ImGui's hovered item, and the scan then runs to the end of the menu
  // and finds nothing.
  app->downloads.clear();
  ASSERT_TRUE(open_menu(tr("menu.file")));
  EXPECT_FALSE(find_in_popup(tr("act.export"))) << "a disabled row does not react to the pointer";
  EXPECT_TRUE(find_in_popup(tr("act.import")));
}

TEST_F(MenuBarFixture, DownloadsEntriesActOnTheSelectionOrItsFirstId) {
  // The order is deliberate: 2 was selected first although row 1 stands above it. Entries for many
  // downloads must pass {2, 1} unchanged, and entries for a single one must take 2, which tells
  // selection order from list order.
  app->selection = {2, 1};
  ASSERT_TRUE(choose("menu.downloads", "act.download_now"));
  ASSERT_NE(last_as<act::Start>(actions), nullptr);
  EXPECT_EQ(last_as<act::Start>(actions)->ids, (Ids{2, 1}));
  ASSERT_TRUE(choose("menu.downloads", "act.remove"));
  EXPECT_EQ(last_as<act::Remove>(actions)->ids, (Ids{2, 1}));
  ASSERT_TRUE(choose("menu.downloads", "act.open"));
  ASSERT_NE(last_as<act::OpenFile>(actions), nullptr);
  EXPECT_EQ(last_as<act::OpenFile>(actions)->id, 2u) << "the one selected first, not the topmost row";
  ASSERT_TRUE(choose("menu.downloads", "act.copy_url"));
  EXPECT_EQ(last_as<act::CopyUrl>(actions)->id, 2u);

  // The add-to-queue list starts with the main queue; a pick leaves the bar as one action.
  app->settings.queues.push_back(named_queue(7, "Night"));
  actions.clear();
  ASSERT_TRUE(open_menu(tr("menu.downloads")));
  ASSERT_TRUE(enter_submenu(tr("act.add_to_queue")));  // hovering opens the list
  // The row's ImGui id is hashed from the queue number pushed around it and then the label, so the
  // 7 is needed to find it; with the label alone the scan would look for another id.
  ASSERT_TRUE(click_in_popup("Night", 7));
  ASSERT_NE(last_as<act::AddToQueue>(actions), nullptr);
  EXPECT_EQ(last_as<act::AddToQueue>(actions)->queue, 7u);
  EXPECT_EQ(last_as<act::AddToQueue>(actions)->ids, (Ids{2, 1}));
  EXPECT_FALSE(menu_open());
}

TEST_F(MenuBarFixture, WithoutSelectionOnlyTheListWideEntriesAct) {
  // With nothing selected, the entries that need a download are disabled and cannot be hovered,
  // while stopping all and deleting completed ones do not depend on the selection.
  app->selection.clear();
  ASSERT_TRUE(open_menu(tr("menu.downloads")));
  for (const char* key : {"act.download_now", "act.stop", "act.redownload", "act.remove", "act.open",
                          "act.open_folder", "act.copy_url"})
    EXPECT_FALSE(find_in_popup(tr(key))) << key;
  // The failed searches above only moved the pointer, so the menu is still open and can be clicked
  // without opening it again.
  ASSERT_TRUE(click_in_popup(tr("act.stop_all")));
  EXPECT_NE(last_as<act::StopAll>(actions), nullptr);
  ASSERT_TRUE(choose("menu.downloads", "act.delete_completed"));
  EXPECT_NE(last_as<act::DeleteCompleted>(actions), nullptr);
}

TEST_F(MenuBarFixture, QueuesMenuWorksOnTheSidePanelsQueue) {
  app->settings.queues.push_back(named_queue(5, "Five"));
  // The menu takes its queue from the side panel's filter. With queue 5 chosen and running, stop
  // is the enabled entry and start the disabled one.
  app->list_filter = {ListFilter::Kind::Queue, 5};
  app->running_queues = {5};
  ASSERT_TRUE(open_menu(tr("cat.queues")));
  EXPECT_FALSE(find_in_popup(tr("act.start_queue"))) << "the queue runs";
  ASSERT_TRUE(click_in_popup(tr("act.stop_queue")));
  ASSERT_NE(last_as<act::StopQueue>(actions), nullptr);
  EXPECT_EQ(last_as<act::StopQueue>(actions)->queue, 5u);

  app->list_filter = {};  // All: the main queue, which does not run
  // A filter that names no queue falls back to the main queue, which has id 0. It is not in
  // running_queues, so start is enabled although queue 5 still runs.
  ASSERT_TRUE(choose("cat.queues", "act.start_queue"));
  EXPECT_EQ(last_as<act::StartQueue>(actions)->queue, 0u);

  app->list_filter = {ListFilter::Kind::Queue, 5};
  ASSERT_TRUE(choose("cat.queues", "act.scheduler"));
  EXPECT_TRUE(app->options_open);
  // The scheduler entry opens the options window on page 9 and hands over the filtered queue, all
  // by setting app state, so no action is pushed.
  EXPECT_EQ(app->options_page, 9);
  EXPECT_EQ(app->scheduler_queue, 5u);
  EXPECT_TRUE(actions.empty());
}

TEST_F(MenuBarFixture, EndActionsGoToTheirQueueAndAreSaved) {
  app->settings.queues.push_back(named_queue(5, "Five"));
  // A failed ASSERT inside this lambda returns from the lambda alone; the test goes on, and the
  // checks after the call then report the unchanged settings.
  auto pick = [&](const char* key) {
    ASSERT_TRUE(open_menu(tr("cat.queues")));
    ASSERT_TRUE(enter_submenu(tr("end.title")));
    ASSERT_TRUE(click_in_popup(tr(key)));
    EXPECT_FALSE(menu_open());
  };
  app->list_filter = {ListFilter::Kind::Queue, 5};
  pick("end.sleep");
  // The main queue has no entry in `queues`: its end action is kept in queue_end, and index 0 is
  // the added queue 5. Each pick is checked on both, so a write to the wrong queue shows.
  EXPECT_EQ(app->settings.queues[0].end, store::EndAction::Sleep);
  EXPECT_EQ(app->settings.queue_end, store::EndAction::Nothing);
  app->list_filter = {};
  pick("end.shutdown");
  EXPECT_EQ(app->settings.queue_end, store::EndAction::Shutdown);
  EXPECT_EQ(app->settings.queues[0].end, store::EndAction::Sleep);
  // Read back from disk after the second pick, when both values must be there: saving the main
  // queue's choice may not drop the one made for queue 5.
  EXPECT_EQ(saved_settings().queue_end, store::EndAction::Shutdown);
  EXPECT_EQ(saved_settings().queues.at(0).end, store::EndAction::Sleep);
}

TEST_F(MenuBarFixture, ViewChecksToggleAndSaveAndKeepTheMenuOpen) {
  ASSERT_TRUE(open_menu(tr("menu.view")));
  ASSERT_TRUE(click_in_popup(tr("view.categories")));
  EXPECT_FALSE(app->settings.show_categories);
  EXPECT_TRUE(menu_open());
  EXPECT_FALSE(saved_settings().show_categories);
  // Clicked without opening the menu again, which works because a check leaves it open.
  ASSERT_TRUE(click_in_popup(tr("view.details")));
  EXPECT_FALSE(app->settings.show_details);
  EXPECT_FALSE(saved_settings().show_details);
  EXPECT_TRUE(actions.empty());
}

// Theme names from the user's files show whole in the View menu. (The language
// list, whose opening loads the language's fonts, draws its names the same way.)
TEST_F(MenuBarFixture, ThemeNamesShowWhole) {
  // The ids only have to differ; the names are what is drawn. They join the view's theme list
  // before the menu opens, since the submenu is filled from it.
  for (std::size_t i = 0; i < kvd::test::kOutsideNames.size(); ++i) {
    ThemeFile theme;
    theme.id = "t" + std::to_string(i);
    theme.name = kvd::test::kOutsideNames[i];
    view.themes.push_back(theme);
  }
  ASSERT_TRUE(open_menu(tr("menu.view")));
  ASSERT_TRUE(enter_submenu(tr("view.theme")));
  for (auto name : kvd::test::kOutsideNames) EXPECT_TRUE(text_box(name)) << name;
}

TEST_F(MenuBarFixture, ToolsAndHelpOpenTheirWindows) {
  ASSERT_TRUE(choose("menu.tools", "tb.customize"));
  EXPECT_TRUE(app->toolbar_customize_open);
  // A page other than the scheduler's 9 is set beforehand, so the check shows that this entry
  // opens the window where it was last left.
  app->options_page = 3;
  ASSERT_TRUE(choose("menu.tools", "act.options"));
  EXPECT_TRUE(app->options_open);
  EXPECT_EQ(app->options_page, 3) << "the page is not changed";
  ASSERT_TRUE(choose("menu.help", "help.about"));
  EXPECT_TRUE(app->about_open);
  ASSERT_TRUE(choose("menu.help", "fb.menu"));
  ASSERT_TRUE(app->feedback.has_value());
  // Marks the open form. Had the second choice built a new form, this text would be gone.
  app->feedback->message = "kept while open";
  ASSERT_TRUE(choose("menu.help", "fb.menu"));
  EXPECT_EQ(app->feedback->message, "kept while open") << "an open form is left alone";
  ASSERT_TRUE(choose("menu.help", "help.check_update"));
  // The click itself starts the check, so the state is read straight after it. The wanted flag is
  // set as well, which marks the check as one the user asked for.
  EXPECT_TRUE(std::holds_alternative<update::state::Checking>(app->update_status->copy()));
  EXPECT_TRUE(app->update_window_wanted) << "a check the user asked for";
  EXPECT_TRUE(actions.empty());
}

TEST_F(MenuBarFixture, TheLimiterListSwitchesTheLimit) {
  ASSERT_TRUE(open_menu(tr("menu.tools")));
  ASSERT_TRUE(enter_submenu(tr("act.speed_limiter")));
  ASSERT_TRUE(click_in_popup(tr("act.limiter_on")));
  EXPECT_TRUE(app->settings.limit_on);
  EXPECT_TRUE(saved_settings().limit_on);
  EXPECT_TRUE(menu_open()) << "the choice leaves the list open";
}

// The program's own fonts, so a text's size shows in the font it was drawn in.
struct MenuLook : MainFixtureOf<true> {
  void SetUp() override {
    MainFixtureOf<true>::SetUp();
    // Fixes the labels to one language, so the texts looked up and their layout do not depend on
    // what another test chose.
    set_language("en");
    rows({{1, dir.path() / "a.bin"}});
    app->selection = {1};
    frames();
  }
  // The size of the font `text` was last drawn in by `window`, and where it was;
  // none when not drawn.
  static std::optional<std::pair<float, float>> drawn(const ImGuiWindow* window, std::string_view text) {
    // The same label may be drawn by another window too, so the draw list picks out the one
    // belonging to `window`. The second value is the top of the text's box, which is enough to
    // notice a row moving up or down.
    for (const auto& d : drawn_texts(text))
      if (d.list == window->DrawList) return std::pair{d.size, d.box.first.y};
    return std::nullopt;
  }
};

// A submenu's entry is a row like the others: its label in their size, and the rows
// under it stay where they are while its list is open.
TEST_F(MenuLook, SubmenuEntriesAreRowsLikeTheOthers) {
  // `below` is a row under the submenu's entry that must not move. It is null for the queues menu,
  // where the size alone is checked.
  struct Case {
    const char* menu;
    const char* entry;
    const char* below;
  } cases[] = {
      {"menu.tools", "act.speed_limiter", "tb.customize"},
      {"menu.downloads", "act.add_to_queue", "act.open"},
      {"cat.queues", "end.title", nullptr},
      {"menu.view", "view.theme", "view.language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_TRUE(open_menu(tr(c.menu)));
    frames();
    // enter_submenu makes the submenu the current menu, so the parent is kept here to measure its
    // rows again afterwards.
    ImGuiWindow* parent = menu;
    const auto entry = drawn(parent, tr(c.entry));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first, kMenuRowText);
    std::optional<std::pair<float, float>> below;
    if (c.below) {
      below = drawn(parent, tr(c.below));
      ASSERT_TRUE(below);
      EXPECT_EQ(below->first, kMenuRowText);
    }
    ASSERT_TRUE(enter_submenu(tr(c.entry)));
    if (c.below) {
      // Compares size and height together with the values taken before the list opened; if opening
      // it pushed the rows down by even one point, this fails.
      EXPECT_EQ(drawn(parent, tr(c.below)), below) << "the list open";
    }
    close_menus();
  }
}

}  // namespace
}  // namespace kvd::ui::test
