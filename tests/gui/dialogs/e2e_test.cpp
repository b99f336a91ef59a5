// The main window's frames over a real core against real peers: Ctrl+N, an
// address typed into the add dialog, the probe, the information dialog, Start and
// a row that reaches Done; a browser capture through kvd-kopru cancelled twice.
#include <imgui_internal.h>

#include <future>

#include "gui/app/bridge.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/main_window/frame.h"
#include "support/nginx.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

kvd::test::NginxOptions slow_nginx() {
  kvd::test::NginxOptions o;
  // The limit holds for each connection: 300,000 bytes over a single one take about 2.3 seconds at
  // 128 KB/s, so the row can still be seen running after Start.
  o.main.directives = "location /slow/ { limit_rate 128k; }\n";
  return o;
}

// Members are destroyed in reverse order, so the app goes before the desktop and the clock it
// holds pointers to, and before the server and the folder it works with. Keep app declared after
// them. A test fills the server's folder, calls start() and then drives the window through frames;
// nothing in the app moves on the screen side without one.
struct LiveCore : ::testing::Test {
  kvd::test::TempDir dir{"dialogs-e2e"};
  kvd::test::Nginx nginx{slow_nginx()};
  app::SystemClock clock;
  app::test::FakeDesktop desktop;
  kvd::test::FrameDriver driver{ImVec2(1200, 800)};
  std::unique_ptr<app::App> app;
  MainView view;

  fs::path data() const { return dir / "data"; }
  fs::path downloads() const { return dir / "dl"; }

  // Builds the core on a fresh data folder. ask_info chooses between the two ways a new address
  // can go: through the information dialog, or straight to a running row.
  void start(bool ask_info) {
    fs::create_directories(data());
    fs::create_directories(downloads());
    store::Settings s = store::Settings::make_default();
    s.lang = "en";
    s.folder = downloads();
    s.ask_info = ask_info;
    s.prevent_sleep = false;
    s.notify_done = false;
    // Saved before the core is created, because the core gets the data folder and not this object;
    // settings written later would not reach its start.
    store::save_settings(data(), s);
    app::AppEnv env;
    env.data_folder = data();
    env.clock = &clock;
    env.desktop = &desktop;
    env.secrets = app::test::test_secrets();
    app = app::App::create(std::move(env));
    view.palette = current_look().palette;
  }
  void TearDown() override {
    // Null when a test stopped before start(), so there is nothing to shut down then.
    if (app) app->on_exit();
  }
  kvd::test::FrameDriver::Ui ui() {
    // Dereferences app when the frame is drawn, so start() has to come before the first frame.
    return [this] { update(*app, view); };
  }
  // Frames until `done` holds (the window's loop, as fast as it goes).
  template <class Done>
  bool frames_until(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(60s)) {
    // The condition is checked after a frame, so it sees what that frame changed. False means that
    // the time ran out.
    return kvd::test::eventually([&] {
      driver.frame(ui());
      return done();
    }, limit);
  }
  // Two frames, one with the key down and one with it up, so that pressing the same key again
  // counts as a new press. Ctrl is held for the first frame only.
  void press(ImGuiKey key, bool ctrl = false) {
    ImGui::GetIO().KeyCtrl = ctrl;
    driver.key(key, true);
    driver.frame(ui());
    driver.key(key, false);
    ImGui::GetIO().KeyCtrl = false;
    driver.frame(ui());
  }
  void ctrl_n() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    // The letter itself is the index into KeysDown here, whereas press() takes one of ImGui's
    // named keys.
    io.KeysDown['N'] = true;
    driver.frame(ui());
    io.KeysDown['N'] = false;
    io.KeyCtrl = false;
    driver.frame(ui());
  }
  void type(const std::string& text) {
    // Characters go to whichever field has the focus, so the dialog must have been drawn and
    // focused before this.
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    driver.frame(ui());
  }
  bool click_accent(Color accent) {
    // A dialog that has just opened needs these frames to take its size; the button is then found
    // by its resting fill colour.
    driver.frames(2, ui());
    auto box = driver.bounds_of(DialogFixture::resting_fill(accent_button_colors(accent)));
    if (!box) return false;
    driver.click(ImVec2((box->first.x + box->second.x) / 2, (box->first.y + box->second.y) / 2), ui());
    // A pointer left on the button would draw it in its hover colour, and the next search by the
    // resting colour would miss it.
    driver.move_mouse(ImVec2(-1000, -1000));
    return true;
  }
  // The pointer is into the list and may not outlive a change to it, so the tests take the id from
  // it and look the row up again with find().
  const store::Item* only_row() { return app->downloads.size() == 1 ? &app->downloads.front() : nullptr; }
  // Ctrl+N, the address typed, Enter.
  void add_by_hand(const std::string& url) {
    ctrl_n();
    ASSERT_TRUE(app->add_url) << "Ctrl+N opens the add dialog";
    driver.frames(2, ui());  // the field takes the focus
    type(url);
    EXPECT_EQ(app->add_url->text, url);
    press(ImGuiKey_Enter);
    // Enter took the text and closed the dialog within the frames of the key press.
    EXPECT_FALSE(app->add_url);
  }
};

TEST_F(LiveCore, CtrlNAddressProbeInformationStartDone) {
  fs::create_directories(nginx.root() / "slow");
  const fs::path source = nginx.root() / "slow" / "file.bin";
  kvd::test::write_pattern_file(source, 300'000, 41);
  start(true);
  driver.frames(2, ui());

  add_by_hand(nginx.url("/slow/file.bin"));
  ASSERT_TRUE(app->info_dialog) << "the information dialog opens in the same frame";
  // The dialog opens with the address alone; info is filled when the server has answered, some
  // frames later.
  ASSERT_TRUE(frames_until([&] { return app->info_dialog && app->info_dialog->info; })) << "the probe answers";
  EXPECT_EQ(app->info_dialog->name, "file.bin");
  EXPECT_EQ(app->info_dialog->info->size, 300'000u);
  EXPECT_TRUE(app->downloads.empty()) << "nothing is added before the choice";

  ASSERT_TRUE(click_accent(view.palette.accent));  // Start download
  // The free name comes from a thread of its own: the row is added once it is there.
  ASSERT_TRUE(frames_until([&] { return !app->info_dialog; }));
  const store::Item* row = only_row();
  ASSERT_TRUE(row);
  const std::uint64_t id = row->id;
  EXPECT_TRUE(app->running.contains(id)) << "a running row";
  // The row is looked up again on each frame and not kept as a pointer, since frames may change
  // the list.
  ASSERT_TRUE(frames_until([&] { return app->find(id) && app->find(id)->status == store::ItemStatus::Done; }));
  EXPECT_EQ(app->find(id)->dest, downloads() / "file.bin");
  // Comparing hashes finds a piece written to the wrong place, which the size alone would not
  // show.
  EXPECT_EQ(kvd::test::sha256_file(downloads() / "file.bin"), kvd::test::sha256_file(source));
}

TEST_F(LiveCore, WithoutAskingTheDownloadStartsAtOnce) {
  fs::create_directories(nginx.root() / "plain");
  const fs::path source = nginx.root() / "plain" / "quick.bin";
  kvd::test::write_pattern_file(source, 120'000, 42);
  start(false);
  driver.frames(2, ui());

  add_by_hand(nginx.url("/plain/quick.bin"));
  // Gathered over all the frames up to the new row, so a dialog that flashed up for a single frame
  // is caught as well.
  bool dialog_drawn = false;
  ASSERT_TRUE(frames_until([&] {
    // Null until a window with this id has been drawn once, which is the wanted result here.
    ImGuiWindow* w = ImGui::FindWindowByID(ImHashStr("###indirme_bilgisi"));
    dialog_drawn = dialog_drawn || (w && w->Active);
    return only_row() != nullptr;
  }));
  EXPECT_FALSE(dialog_drawn) << "no information dialog";
  EXPECT_FALSE(app->info_dialog);
  const std::uint64_t id = only_row()->id;
  ASSERT_TRUE(frames_until([&] { return app->find(id)->status == store::ItemStatus::Done; }));
  EXPECT_EQ(kvd::test::sha256_file(app->find(id)->dest), kvd::test::sha256_file(source));
}

TEST_F(LiveCore, ABrowserCaptureCancelledTwiceSavesTheSiteAsSkipped) {
  fs::create_directories(nginx.root() / "plain");
  kvd::test::write_pattern_file(nginx.root() / "plain" / "cap.bin", 10'000, 43);
  start(true);
  driver.frames(2, ui());
  // The bridge is told nothing but the data folder, so it is started once the file it has to find
  // there exists.
  ASSERT_TRUE(frames_until([&] { return fs::exists(data() / "ipc.json"); }));

  const std::string message = R"({"type":"download","url":")" + nginx.url("/plain/cap.bin") +
                              R"(","filename":"cap.bin","userAgent":"UA/1","referrer":"https://p.example/"})";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // On a thread of its own, because the frames have to go on here while the bridge waits for its
    // reply. Calling it directly would stop the loop that shows the dialog. The message is
    // captured by reference and outlives both rounds.
    auto bridge = std::async(std::launch::async, [&] { return app::test::run_bridge(KVD_KOPRU, data(), message); });
    ASSERT_TRUE(frames_until([&] { return app->info_dialog.has_value(); })) << "the capture reaches the dialog";
    EXPECT_TRUE(app->info_dialog->from_browser);
    // Frames keep running until the bridge has ended, so get() below does not block the loop.
    ASSERT_TRUE(frames_until([&] { return bridge.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(bridge.get().reply, R"({"ok":true})");
    // Escape is answered by the focused dialog, so it has to be drawn and focused first.
    driver.frames(2, ui());
    press(ImGuiKey_Escape);
    EXPECT_FALSE(app->info_dialog);
  }
  // The first round left a count of one for this host and the second made it two. The host is kept
  // without scheme, port or path.
  ASSERT_EQ(app->skip_prompt, "127.0.0.1") << "the second cancellation asks";
  ASSERT_TRUE(click_accent(view.palette.accent));  // Stop capturing
  EXPECT_FALSE(app->skip_prompt);
  EXPECT_EQ(app->settings.skip_sites, "127.0.0.1");
  // Waits for the saves, so the file read back on the next line holds the new list.
  app->flush_saves();
  EXPECT_EQ(store::load_settings(data()).skip_sites, "127.0.0.1");
  EXPECT_TRUE(app->downloads.empty());
}

}  // namespace
}  // namespace kvd::ui::test
