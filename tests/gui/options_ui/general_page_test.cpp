// The General page's switches that act on the desktop: start at login and the
// file-manager verbs (desktop entries read back), the tray icon, and the local API.
#include <filesystem>

#include "base/program.h"
#include "gui/browser/shell_verbs.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/browser_section.h"
#include "gui/options_ui/local_api.h"
#include "gui/harness/outside_names.h"
#include "gui/options_ui/page_fixture.h"
#include "support/files.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;

// The program's folder has a space in its name on purpose, so the commands written into desktop
// entries are tested with a path that needs quoting.
struct GeneralPage : TreeFixture {
  void SetUp() override {
    start_in_tree(general_page, "my programs");
    settle_general();
  }
  fs::path autostart_file() const { return paths.folders.config / "autostart" / "marlune-download-manager.desktop"; }
};

// Language names from the user's files show whole, closed and open.
TEST_F(GeneralPage, LanguageNamesShowWhole) {
  // The made-up codes count from x0, one per outside name, after the English entry. Choosing x1
  // therefore puts kOutsideNames[1] on the closed face, which is the text clicked to open the
  // list.
  std::vector<Language> list{{"en", "English"}};
  for (std::size_t i = 0; i < kvd::test::kOutsideNames.size(); ++i)
    list.push_back({"x" + std::to_string(i), std::string(kvd::test::kOutsideNames[i])});
  app->general_page.languages = list;
  app->settings.lang = "x1";
  settle();
  ASSERT_TRUE(click_text(kvd::test::kOutsideNames[1])) << "the closed face";
  settle();
  for (auto name : kvd::test::kOutsideNames) EXPECT_TRUE(text_box(name)) << name;
}

TEST_F(GeneralPage, StartAtLoginWritesTheAutostartEntryAndReadsItBack) {
  EXPECT_TRUE(flip(tr("opt.autostart")).changed);
  // The flip only starts the file work. The entry and the setting are checked after work_done,
  // because the setting is then set again from what is on disk.
  ASSERT_TRUE(work_done());
  EXPECT_EQ(browser::autostart_registered(paths.folders), "\"" + paths.program.string() + "\" --arka")
      << "the quoted program, a space and all, starting in the tray";
  EXPECT_TRUE(app->settings.autostart) << "read back: there";

  EXPECT_TRUE(flip(tr("opt.autostart")).changed);
  ASSERT_TRUE(work_done());
  EXPECT_FALSE(fs::exists(autostart_file()));
  EXPECT_FALSE(app->settings.autostart);
}

// Quick clicks: the file work runs in click order, so the last click is what stays.
TEST_F(GeneralPage, QuickOnOffClicksEndAsTheLastClickLeftThem) {
  // 40 on and off pairs end off; 41 clicks more end on.
  for (const auto& [clicks, on] : {std::pair{80, false}, std::pair{41, true}}) {
    SCOPED_TRACE(clicks);
    // Nothing waits between the clicks, so the work of both switches piles up and is waited for
    // once, after the loop. The second round starts from the off state the first one left: 41 is
    // odd, so it ends on.
    for (int i = 0; i < clicks; ++i) {
      flip(tr("opt.autostart"));
      flip(tr("opt.shell"));
    }
    ASSERT_TRUE(work_done());
    EXPECT_EQ(fs::exists(autostart_file()), on);
    EXPECT_EQ(browser::query_shell_verb(paths.folders), on);
    EXPECT_EQ(app->settings.autostart, on);
    EXPECT_EQ(app->settings.shell_menu, on);
  }
}

TEST_F(GeneralPage, AnAutostartEntryThatCannotBeWrittenShowsTheSwitchOff) {
  // A plain file takes the name of the folder the entry needs, so the folder cannot be made and
  // the write fails. The flip still reports a change, since the switch moves before the result is
  // known.
  kvd::test::write_file(paths.folders.config / "autostart", "a file where the folder should be");
  EXPECT_TRUE(flip(tr("opt.autostart")).changed);
  ASSERT_TRUE(work_done());
  EXPECT_FALSE(app->settings.autostart) << "read back: not there";
  EXPECT_TRUE(changed_ever);
}

TEST_F(GeneralPage, FileManagerVerbsFollowWhatIsReallyThere) {
  EXPECT_TRUE(flip(tr("opt.shell")).changed);
  ASSERT_TRUE(work_done());
  const fs::path apps = paths.folders.data_home / "applications";
  EXPECT_TRUE(browser::query_shell_verb(paths.folders));
  EXPECT_TRUE(app->settings.shell_menu);
  const std::string list_entry = kvd::test::read_file(apps / "marlune-download-manager-list.desktop");
  // The entry has other lines too, so the command is searched for inside the text. In a desktop
  // entry %f stands for the one file the verb was chosen on.
  EXPECT_NE(list_entry.find("Exec=" + browser::program_command(paths.program, "--liste") + " %f"), std::string::npos)
      << list_entry;

  EXPECT_TRUE(flip(tr("opt.shell")).changed);
  ASSERT_TRUE(work_done());
  EXPECT_FALSE(fs::exists(apps / "marlune-download-manager-list.desktop"));
  EXPECT_FALSE(app->settings.shell_menu);

  // Entries that cannot be written: the switch goes back off, the settings are saved.
  fs::remove_all(apps);
  // The folder had to be removed first, as a file cannot be written over it. With a plain file
  // there, no entry can be created below that path.
  kvd::test::write_file(apps, "not a folder");
  // The earlier flips have already set this flag, so it is cleared to show that the failed attempt
  // itself reports a change.
  changed_ever = false;
  EXPECT_TRUE(flip(tr("opt.shell")).changed);
  ASSERT_TRUE(work_done());
  EXPECT_FALSE(app->settings.shell_menu);
  EXPECT_TRUE(changed_ever);
}

TEST_F(GeneralPage, TheTraySwitchShowsAndRemovesTheIconAndGatesCloseToTray) {
  ASSERT_TRUE(app->settings.tray_icon);
  // Events recorded while the program started are dropped, so the list below holds just what the
  // switch causes: one removal, then one new icon.
  core.desktop.tray_events.clear();
  EXPECT_TRUE(flip(tr("opt.tray_icon")).changed);
  EXPECT_EQ(core.desktop.tray_events, std::vector<std::string>{"tray:remove"});

  // Disabled while the icon is off: a click leaves it as it was.
  ASSERT_TRUE(app->settings.close_to_tray);
  EXPECT_FALSE(flip(tr("opt.close_to_tray")).changed);
  EXPECT_TRUE(app->settings.close_to_tray);

  EXPECT_TRUE(flip(tr("opt.tray_icon")).changed);
  ASSERT_EQ(core.desktop.tray_events.size(), 2u);
  // The event joins the icon's menu texts with bars, in menu order, so a missing, added or moved
  // entry fails the comparison.
  EXPECT_EQ(core.desktop.tray_events[1], "tray:" + tr("tray.show") + "|" + tr("act.stop_all") + "|" + tr("act.exit"));
  EXPECT_TRUE(flip(tr("opt.close_to_tray")).changed);
  EXPECT_FALSE(app->settings.close_to_tray);
}

TEST_F(GeneralPage, PlainSwitchesOnlyStoreTheirValue) {
  // Each row pairs a label's key with a pointer to the settings field it drives, so one loop can
  // check them all. A switch wired to another field leaves its own unchanged and fails under its
  // key.
  struct Case {
    const char* key;
    bool store::Settings::*field;
  } cases[] = {
      {"opt.watch_clipboard", &store::Settings::watch_clipboard}, {"opt.prevent_sleep", &store::Settings::prevent_sleep},
      {"opt.auto_update", &store::Settings::auto_update},         {"opt.beta", &store::Settings::beta_channel},
      {"opt.crash_auto", &store::Settings::crash_auto_send},
  };
  core.desktop.tray_events.clear();
  for (const auto& c : cases) {
    // The value is read before the flip, so the test holds for either default.
    const bool before = app->settings.*c.field;
    EXPECT_TRUE(flip(tr(c.key)).changed) << c.key;
    EXPECT_EQ(app->settings.*c.field, !before) << c.key;
  }
  EXPECT_TRUE(core.desktop.commands.empty());
  EXPECT_TRUE(core.desktop.tray_events.empty());
}

TEST(LocalApiConfig, NamesKvdBesideTheProgramInSortedPrettyJson) {
  // Without a known folder the bare name is used, leaving the search to the PATH. With one, kvd
  // replaces the program's file name, and a space in the folder stays unquoted because the path
  // becomes a JSON string.
  EXPECT_EQ(kvd_command_path(std::nullopt), "kvd");
  EXPECT_EQ(kvd_command_path(fs::path("MarluneDownloadManager")), "kvd") << "no folder";
  EXPECT_EQ(kvd_command_path(fs::path("/opt/my apps/MarluneDownloadManager")), "/opt/my apps/kvd");
  // Quotes and backslashes in the path are escaped: "b"\c turns into \"b\"\\c. Sorted keys put
  // args before command.
  EXPECT_EQ(mcp_config_text("/opt/a \"b\"\\c/kvd"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"marlune-download-manager\": {\n"
            "      \"args\": [\n"
            "        \"mcp\"\n"
            "      ],\n"
            "      \"command\": \"/opt/a \\\"b\\\"\\\\c/kvd\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST_F(GeneralPage, TheMcpConfigIsCopiedOnlyWhileTheLocalApiIsOn) {
  ASSERT_FALSE(app->settings.local_api);
  // The click lands on the button's text even while it is disabled, so the empty event list shows
  // that the click was ignored, not that it missed.
  ASSERT_TRUE(click_text(tr("api.copy_mcp")));
  EXPECT_TRUE(core.desktop.events.empty()) << "disabled while off";
  EXPECT_TRUE(app->general_page.api_status.empty());

  EXPECT_TRUE(flip(tr("api.on")).changed);
  ASSERT_TRUE(click_text(tr("api.copy_mcp")));
  ASSERT_EQ(core.desktop.events.size(), 1u);
  EXPECT_EQ(core.desktop.events[0], "clip:" + mcp_config_text(kvd_command_path(program_path())));
  EXPECT_EQ(app->general_page.api_status, tr("api.copied"));

  EXPECT_TRUE(flip(tr("api.on")).changed);
  // A frame is drawn with the switch off before looking for the text, so the message found belongs
  // to the page in its new state.
  driver.frame(ui());
  EXPECT_TRUE(text_box(tr("api.copied"))) << "the message stays after the switch is off";
}

}  // namespace
}  // namespace kvd::ui::test
