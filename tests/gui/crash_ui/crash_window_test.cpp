/*
 * Tests write crash reports into the core's data directory, start the app on them and draw the
 * crash window through the fixture's after_dialogs hook. A start has to come before settle() or a
 * click, since it sets app. Background uploads wait in core.threads.bodies until a test calls
 * them, so the state before and after an upload can be checked apart. Send moves reports from the
 * reports directory to the approved one, and a report leaves that one once a receiver accepts it.
 * The last test shares the fixture but follows failed downloads through tick() into the error log.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "gui/crash/error_log.h"
#include "gui/crash/report.h"
#include "gui/crash_ui/crash_ui.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/i18n/i18n.h"
#include "gui/store/settings.h"
#include "support/test_server.h"

namespace kvd::ui::test {
namespace {

// Time and message come from one number, so 200 gives the message "m200". That lets a receiver
// pick one report out by its body and lets a test rebuild an equal report to compare with the
// loaded one.
crash::Report pending_report(std::uint64_t time) {
  crash::Report r = crash::Report::make("panic");
  r.time = time;
  r.message = "m" + std::to_string(time);
  return r;
}

// A test must call start(), or fill the data directory and start the core itself, before it
// touches app.
struct CrashWindow : DialogFixture {
  void SetUp() override {}  // the reports are written before the core starts
  void start(bool auto_send) {
    set_language("en");
    // Written out of order on purpose: 100 can only come first later if the loading sorts by time.
    for (std::uint64_t t : {300, 100, 200}) crash::write_report(core.data(), pending_report(t));
    store::Settings s = core.default_settings();
    s.crash_auto_send = auto_send;
    // Reports and settings must both be on disk by now, because core.start() decides from them
    // whether to ask or to approve at once.
    core.write_settings(s);
    app = &core.start();
    // The hook reads app through this on every frame, so it follows the pointer when a test starts
    // the core a second time.
    after_dialogs = [this] { crash_window_step(*app, palette); };
  }
  bool shown() const {
    // ImGui takes the window's ID from the part after ###, so the translated title does not affect
    // the lookup. ImGui keeps a window object after it closes, which is why WasActive is needed to
    // tell whether it was drawn in the last frame.
    ImGuiWindow* w = ImGui::FindWindowByName((tr("crash.title") + "###hata_raporu").c_str());
    return w && w->WasActive;
  }
  // Pending saves are flushed first, then the file is read back, so this shows what a later start
  // would load and not what the app holds in memory.
  store::Settings saved_settings() {
    app->flush_saves();
    return store::load_settings(core.data());
  }
};

TEST_F(CrashWindow, PendingReportsAreOfferedOldestFirst) {
  start(false);
  EXPECT_TRUE(app->show_crash_dialog);
  ASSERT_EQ(app->crash_pending.size(), 3u);
  EXPECT_EQ(app->crash_pending[0].second.time, 100u);
  // The details text is each report's pretty JSON in the pending order, with one blank line
  // between two reports and none at the end.
  EXPECT_EQ(crash_details(app->crash_pending),
            crash::report_to_pretty_json(pending_report(100)) + "\n\n" + crash::report_to_pretty_json(pending_report(200)) +
                "\n\n" + crash::report_to_pretty_json(pending_report(300)));
  settle();
  EXPECT_TRUE(shown());
  EXPECT_TRUE(core.threads.bodies.empty()) << "nothing approved yet, nothing to upload";
}

// A fatal signal's note of an earlier run becomes a report in the language of the settings.
TEST_F(CrashWindow, ANativeCrashNoteBecomesAReportWithTheLanguage) {
  const std::u16string note = u"0x0000000B|MarluneDownloadManager+0x10";
  std::string bytes;
  // Each UTF-16 unit is stored low byte first: 'M' becomes 4D 00. Appending a list of two chars
  // keeps the zero byte, which a C string would take as its end.
  for (char16_t u : note) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  // An ofstream does not create missing parent directories, and this test writes no report before
  // the note.
  std::filesystem::create_directories(crash::reports_dir(core.data()));
  // The temporary stream is closed at the end of this statement, so the whole note is on disk
  // before the core starts.
  std::ofstream(crash::reports_dir(core.data()) / "yerel_77.txt", std::ios::binary) << bytes;
  store::Settings s = core.default_settings();
  // The note carries no language of its own, so the "de" expected in the report can only come from
  // these settings.
  s.lang = "de";
  core.write_settings(s);
  app = &core.start();
  ASSERT_EQ(app->crash_pending.size(), 1u);
  EXPECT_EQ(app->crash_pending[0].second.kind, "windows");
  EXPECT_EQ(app->crash_pending[0].second.lang, "de");
  // The language is set by a free function and not held by the fixture, so it is put back to
  // English for the tests that follow.
  set_language("en");
}

// Three reports are approved, the receiver refuses one, and that one stays on disk for the next
// start, which sends it without a dialog or a toast.
TEST_F(CrashWindow, SendApprovesWithTheNoteAndTellsHowTheUploadWent) {
  start(false);
  settle();
  // The spaces around the note are trimmed, and the note goes to the newest report only: index 2,
  // time 300. The older two keep an empty note.
  app->crash_note = "  was adding a link  ";
  ASSERT_TRUE(click_accent(palette.accent));
  settle();
  EXPECT_FALSE(shown());
  EXPECT_FALSE(app->show_crash_dialog);
  EXPECT_TRUE(app->crash_note.empty());
  auto approved = crash::list_reports(crash::approved_reports_dir(core.data()));
  ASSERT_EQ(approved.size(), 3u);
  EXPECT_EQ(approved[2].second.note, "was adding a link");
  EXPECT_EQ(approved[1].second.note, "");
  EXPECT_TRUE(crash::list_reports(crash::reports_dir(core.data())).empty());

  kvd::test::TestServer receiver;
  // Only the middle report is refused. The quotes tie the match to the whole message value, and
  // the count of three requests shows that a refusal does not stop the reports after it.
  receiver.set_handler([](const kvd::test::RecordedRequest& r) {
    return kvd::test::Reply::with_status(r.body.find("\"m200\"") != std::string::npos ? 500 : 200);
  });
  // The upload body was created by the click, before this variable exists, so the address is
  // looked up when the body runs. The variable has to stay set until the call returns.
  setenv("KVD_REPORT_URL", receiver.url("/kvd/rapor").c_str(), 1);
  ASSERT_EQ(core.threads.bodies.size(), 1u);
  core.threads.bodies[0]();
  unsetenv("KVD_REPORT_URL");
  EXPECT_EQ(receiver.request_count(), 3u);
  settle();
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_EQ(app->toasts[0].text, tr("crash.send_failed"));
  EXPECT_EQ(app->toasts[0].detail, tr("crash.retry"));
  EXPECT_FALSE(app->toasts[0].ok);
  EXPECT_EQ(app->toasts[0].lifetime, 7);
  ASSERT_EQ(crash::list_reports(crash::approved_reports_dir(core.data())).size(), 1u) << "sent again next time";

  // The next start sends what is left, whatever the setting.
  core.app.reset();
  // The first upload was called but left in the list. Without this clear, the size check below
  // would count it along with the new start's upload.
  core.threads.bodies.clear();
  // The pointer from the first start is stale after the reset and must be replaced before anything
  // uses app or draws a frame.
  app = &core.start();
  EXPECT_FALSE(app->show_crash_dialog);
  ASSERT_EQ(core.threads.bodies.size(), 1u);
  kvd::test::TestServer accepting;
  accepting.set_handler([](const kvd::test::RecordedRequest&) { return kvd::test::Reply::with_status(200); });
  setenv("KVD_REPORT_URL", accepting.url("/kvd/rapor").c_str(), 1);
  core.threads.bodies[0]();
  unsetenv("KVD_REPORT_URL");
  // One request, not three: the two reports accepted earlier are gone from the approved directory
  // and are not sent twice.
  EXPECT_EQ(accepting.request_count(), 1u);
  EXPECT_TRUE(crash::list_reports(crash::approved_reports_dir(core.data())).empty());
  settle();
  EXPECT_TRUE(app->toasts.empty()) << "the start-up upload shows nothing";
}

TEST_F(CrashWindow, AFullUploadSaysThankYou) {
  start(false);
  settle();
  ASSERT_TRUE(click_accent(palette.accent));
  kvd::test::TestServer receiver;
  // A 204 has no body, so success is judged by the status alone.
  receiver.set_handler([](const kvd::test::RecordedRequest&) { return kvd::test::Reply::with_status(204); });
  setenv("KVD_REPORT_URL", receiver.url("/kvd/rapor").c_str(), 1);
  ASSERT_EQ(core.threads.bodies.size(), 1u);
  core.threads.bodies[0]();
  unsetenv("KVD_REPORT_URL");
  settle();
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_EQ(app->toasts[0].text, tr("crash.sent"));
  EXPECT_EQ(app->toasts[0].detail, tr("crash.thanks"));
  EXPECT_TRUE(app->toasts[0].ok);
  // is_empty() throws for a missing path, so the directory itself must still be there after its
  // last report is sent.
  EXPECT_TRUE(std::filesystem::is_empty(crash::approved_reports_dir(core.data())));
}

TEST_F(CrashWindow, DontSendDeletesThemAndStopsSendingAutomatically) {
  start(false);
  settle();
  // Changed in memory only, without a save. Declining must switch it off both here and in the
  // settings file.
  app->settings.crash_auto_send = true;  // ticked in this very dialog
  ASSERT_TRUE(click_leftmost_secondary());
  settle();
  EXPECT_FALSE(shown());
  EXPECT_TRUE(crash::list_reports(crash::reports_dir(core.data())).empty());
  // The approved directory does not even exist, so declining deletes the reports straight from the
  // pending directory.
  EXPECT_FALSE(std::filesystem::exists(crash::approved_reports_dir(core.data())));
  EXPECT_FALSE(app->settings.crash_auto_send);
  EXPECT_FALSE(saved_settings().crash_auto_send);
  EXPECT_TRUE(core.threads.bodies.empty()) << "no upload";
}

TEST_F(CrashWindow, AutomaticSendingApprovesAtStartWithoutAsking) {
  start(true);
  EXPECT_FALSE(app->show_crash_dialog);
  EXPECT_TRUE(app->crash_pending.empty());
  // With automatic sending the reports are already in the approved directory when start() returns,
  // before any frame is drawn.
  auto approved = crash::list_reports(crash::approved_reports_dir(core.data()));
  ASSERT_EQ(approved.size(), 3u);
  EXPECT_EQ(approved[2].second.note, "");
  ASSERT_EQ(core.threads.bodies.size(), 1u) << "the start-up upload";
  settle();
  EXPECT_FALSE(shown());
}

// The tick keeps failed downloads in the error log: once for a failure, once when
// a download starts waiting for the network, never for a stop.
TEST_F(CrashWindow, FailedDownloadsAreLoggedOnce) {
  start(false);
  // Adds a download and checks that it is running at once, since each caller goes on to finish or
  // stop it.
  auto add = [&](const std::string& url) {
    std::uint64_t id = app->add_download(url, core.downloads_folder(), "f.bin", "", std::nullopt, true, {}, "", {});
    EXPECT_TRUE(app->running.contains(id));
    return id;
  };
  // The log keeps the host alone, in lower case and without the port: Files.Example.org:8443
  // becomes files.example.org. The address inside the error text is replaced by a placeholder.
  std::uint64_t failed = add("https://Files.Example.org:8443/a/f.bin");
  core.finish(failed, {app::ResultCode::Failed, "HTTP 404 at https://files.example.org/a/f.bin"});
  app->tick();
  std::uint64_t waiting = add("http://net.example/f.bin");
  core.finish(waiting, {app::ResultCode::NetworkWait, "no route"});
  app->tick();
  // The same download starts again and falls back into waiting. No second entry is made, so the
  // log keeps "no route" and not "no route again".
  app->start_download(waiting);
  core.finish(waiting, {app::ResultCode::NetworkWait, "no route again"});
  app->tick();
  std::uint64_t stopped = add("http://stop.example/f.bin");
  // The stop is asked before the result arrives. Although that result says Failed, it counts as
  // the user's stop and is not logged.
  app->stop_download(stopped);
  core.finish(stopped, {app::ResultCode::Failed, "cancelled"});
  app->tick();

  auto log = crash::read_error_log(core.data());
  // Four results were delivered, but only the first failure and the first wait are kept, oldest
  // first.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].sunucu, "files.example.org");
  EXPECT_EQ(log[0].hata, "HTTP 404 at <adres>");
  EXPECT_EQ(log[0].zaman, core.clock.unix);
  EXPECT_EQ(log[1].sunucu, "net.example");
  EXPECT_EQ(log[1].hata, "no route");
}

}  // namespace
}  // namespace kvd::ui::test
