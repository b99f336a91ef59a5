// The Downloads page: every switch edits its own setting and only saves, the rows
// that are greyed by another setting, the webhook's service line, the placeholder
// agent, and the virus-scan row's line when no scanner is installed.
#include "page_frames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/files.h"

namespace kvd::ui::test {
namespace {

using store::Settings;

// The page has to be set in prepare(), since SetUp draws frames right after it and calling an
// empty function would throw. PageFrames then acts as the window: it saves after each frame that
// raised a flag, which is why saved() can be checked straight after a click.
struct DownloadsPage : PageFrames {
  void prepare() override { page = downloads_page; }
};

TEST_F(DownloadsPage, EachSwitchFlipsItsOwnSettingAndOnlySaves) {
  struct Case {
    const char* label;
    bool Settings::*field;
  };
  const Case cases[] = {
      {"Show the file info dialog when adding", &Settings::ask_info},
      {"Open the progress window when a download starts", &Settings::show_progress},
      {"Show a notification when a download completes", &Settings::notify_done},
      {"Open the folder when a download completes", &Settings::open_folder_done},
      {"Ask before deleting", &Settings::confirm_delete},
      {"Scan with the antivirus when done", &Settings::virus_scan},
      {"Keep the server's file date", &Settings::keep_server_date},
      {"Extract downloaded archives", &Settings::auto_extract},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken anew for each case, because the flips of the earlier cases stay in the settings.
    const Settings before = app->settings;
    // The flags add up over frames; without this the previous case's change would satisfy the
    // check below.
    reset_flags();
    ASSERT_TRUE(click_toggle(c.label));
    Settings expected = before;
    expected.*c.field = !(before.*c.field);
    EXPECT_EQ(app->settings, expected) << "that setting and no other";
    EXPECT_TRUE(seen.changed);
    EXPECT_FALSE(seen.limits_changed);
    EXPECT_EQ(saved().*c.field, expected.*c.field);
  }
}

TEST_F(DownloadsPage, TheCloseAfterFieldFollowsTheNotificationSwitchInTheSameFrame) {
  app->settings.notify_done = false;
  app->settings.done_close_secs = 4;
  // The fields were set behind the page's back, so frames must draw "4 s" before it can be found
  // and dragged.
  settle();
  ASSERT_TRUE(drag_text("4 s", 12));
  EXPECT_EQ(app->settings.done_close_secs, 4u) << "greyed while there is no notice";
  EXPECT_FALSE(seen.changed);
  ASSERT_TRUE(click_toggle("Show a notification when a download completes"));
  // Finding "4 s" again also shows that the greyed drag left the number alone. The same 12-pixel
  // drag must now raise it, within the limit of 120.
  ASSERT_TRUE(drag_text("4 s", 12));
  EXPECT_GT(app->settings.done_close_secs, 4u);
  EXPECT_LE(app->settings.done_close_secs, 120u);
}

TEST_F(DownloadsPage, TheFailureSwitchWantsAWebhookAndAKnownServiceIsNamed) {
  struct Case {
    const char* address;
    bool enabled;
    const char* service;  // none: no line
  };
  // Three spaces count as no address. An unknown host still enables the switch but gets no service
  // line.
  const Case cases[] = {
      {"", false, nullptr},
      {"   ", false, nullptr},
      {"https://api.telegram.org/bot123:abc/sendMessage?chat_id=5", true, "Telegram"},
      {"https://hooks.example.org/done", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    app->settings.done_webhook = c.address;
    app->settings.hook_on_fail = false;
    settle();
    EXPECT_EQ(shows("Recognized service:"), c.service != nullptr);
    if (c.service) {
      EXPECT_TRUE(shows(std::string("Recognized service: ") + c.service));
    }
    reset_flags();
    // toggle_of also knows the faded track colours, so a greyed switch is found and really
    // clicked. Starting from false, one click leaves hook_on_fail equal to enabled.
    ASSERT_TRUE(click_toggle("Also notify on failure"));
    EXPECT_EQ(app->settings.hook_on_fail, c.enabled);
    EXPECT_EQ(seen.changed, c.enabled);
  }
}

TEST_F(DownloadsPage, TypedTextsAreStoredAsTypedAndTheAgentIsOnlyAPlaceholder) {
  EXPECT_TRUE(shows("MarluneDownloadManager/"));
  EXPECT_TRUE(app->settings.user_agent.empty());
  auto field = text("MarluneDownloadManager/");
  ASSERT_TRUE(field);
  // The field has no text of its own yet, so it is found by its placeholder. The typed text
  // replaces that and is not added to it.
  click(centre(*field));
  type("curl/8 ");
  EXPECT_EQ(app->settings.user_agent, "curl/8 ") << "the readers trim, the page does not";
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().user_agent, "curl/8 ");
}

TEST_F(DownloadsPage, TheDuplicatePillsChooseThePolicy) {
  ASSERT_TRUE(click_text("Overwrite"));
  EXPECT_EQ(app->settings.dup_policy, store::DupPolicy::Overwrite);
  EXPECT_TRUE(seen.changed);
  // Clears the flag of the first click, which would otherwise still be up after the second.
  reset_flags();
  ASSERT_TRUE(click_text("Overwrite"));
  EXPECT_FALSE(seen.changed) << "the chosen pill again changes nothing";
}

TEST_F(DownloadsPage, TheScanRowSaysWhenNoScannerIsInstalled) {
  // The harness gives no scanner.
  EXPECT_TRUE(shows("is not installed: files are not scanned."));
}

// Without a scanner given, clamscan is looked for on PATH once, off the drawing thread.
struct ScannerSearch : DownloadsPage {
  // An empty folder that becomes the whole PATH, so that a scanner installed on the machine
  // running the tests cannot be found.
  kvd::test::TempDir bin{"scanner-bin"};
  // Read while the fixture is built, before prepare() changes PATH. The null check is needed
  // because a string cannot be made from a null pointer.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  void prepare() override {
    DownloadsPage::prepare();
    // Must happen before SetUp starts the core and draws the page, as those first frames already
    // ask for the search.
    core.virus_scanner.reset();
    setenv("PATH", bin.path().c_str(), 1);
  }
  // PATH belongs to the whole process and would otherwise stay changed for the tests that follow.
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  // Thread bodies are collected by the harness and run here, on the test's own thread. The list is
  // emptied first, so that whatever it holds afterwards was asked for by a body or by the frames
  // settle() draws.
  void run_search() {
    auto bodies = std::move(core.threads.bodies);
    core.threads.bodies.clear();
    ASSERT_FALSE(bodies.empty()) << "the search waits for its thread";
    for (auto& body : bodies) body();
    settle();
  }
};

TEST_F(ScannerSearch, NothingIsSaidUntilTheSearchAnswersAndThenWhatItFound) {
  EXPECT_FALSE(shows("is not installed")) << "no answer yet";
  run_search();
  EXPECT_TRUE(shows("is not installed: files are not scanned."));
  // The page was drawn again after the answer came, and no new search was queued.
  EXPECT_TRUE(core.threads.bodies.empty()) << "asked once for the run";
}

TEST_F(ScannerSearch, AnInstalledClamscanSilencesTheLine) {
  // Not too late, although the page has been drawn: SetUp only queued the search, and the folder
  // is looked into when run_search() runs it.
  kvd::test::write_file(bin.path() / "clamscan", "#!/bin/sh\nexit 0\n");
  ::chmod((bin.path() / "clamscan").c_str(), 0755);
  run_search();
  EXPECT_FALSE(shows("is not installed"));
}

}  // namespace
}  // namespace kvd::ui::test
