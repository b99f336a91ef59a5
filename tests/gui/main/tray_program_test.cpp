// The real program on a private X server and a private session bus: with our fake
// watcher its window closes into the tray and the tray's Exit ends it; without one
// closing ends it.
#include <gtest/gtest.h>
#include <signal.h>

#include "gui/harness/xvfb.h"
#include "gui/store/settings.h"
#include "gui/tray/bus_fakes.h"
#include "support/files.h"
#include "support/process.h"
#include "support/program.h"
#include "wm_close.h"

namespace kvd::test {
namespace {

using namespace std::chrono_literals;

struct Program {
  TempDir dir{"kvd-tray-program"};
  RealProgram real;  // ends before its folder goes

  void start() {
    real.program = KVD_PROGRAM;
    real.data = dir / "data";
    ASSERT_TRUE(store::save_settings(real.data, program_settings(dir / "dl")));
    ASSERT_TRUE(real.start(dir / "program.log")) << read_file(dir / "program.log");
  }
  // The X id of the program's window while it is on the screen.
  std::optional<unsigned long> visible_window() const {
    const std::vector<std::string> shown = real.windows();
    if (shown.empty()) return std::nullopt;
    return std::stoul(shown.front());
  }
};

TEST(TrayProgram, ClosingGoesToTheTrayWithTheHintAndTheTraysExitEndsIt) {
  auto bus = PrivateBus::start();
  if (!bus) GTEST_SKIP() << "no private session bus";
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  FakeWatcher watcher;
  FakeNotifications notices;
  ASSERT_TRUE(watcher.service->wait_owned());
  ASSERT_TRUE(notices.service->wait_owned());
  Program p;
  ASSERT_NO_FATAL_FAILURE(p.start());
  ASSERT_TRUE(watcher.seen.wait([](const auto& s) { return !s.empty(); }, 30s)) << "the icon never registered";
  const std::string item = watcher.seen.all().front().substr(std::string("register:").size());
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = p.visible_window()).has_value(); }, 30s));

  ASSERT_TRUE(send_close_request(*window));
  ASSERT_TRUE(eventually([&] { return !p.visible_window(); }, 30s)) << "the window stayed";
  ASSERT_TRUE(notices.seen.wait([](const auto& s) { return s.size() == 2; }, 30s));
  EXPECT_EQ(notices.seen.all(),
            (std::vector<std::string>{"notify:0:Marlune Download Manager:The program keeps running in the notification "
                                      "area. Right click the icon and choose Exit to quit.",
                                      "close:1"}));
  EXPECT_EQ(::kill(p.real.pid, 0), 0) << "the program ended";

  // A left click brings it back; a second close hides it without a notice.
  GVariant* r = watcher.service->call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                      g_variant_new("(ii)", 0, 0));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_TRUE(eventually([&] { return (window = p.visible_window()).has_value(); }, 30s));
  ASSERT_TRUE(send_close_request(*window));
  ASSERT_TRUE(eventually([&] { return !p.visible_window(); }, 30s));

  r = watcher.service->call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  EXPECT_EQ(p.real.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(p.real.data / "ipc.json"));
  EXPECT_EQ(notices.seen.all().size(), 2u);
}

// Started at login (--arka) while the panel is still coming up: its watcher answers
// 1.5 s late, and the window then goes into the tray.
TEST(TrayProgram, StartedForTheTrayAWatcherAnsweringLateStillGetsTheWindow) {
  auto bus = PrivateBus::start();
  if (!bus) GTEST_SKIP() << "no private session bus";
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  FakeWatcher watcher(1500ms);
  ASSERT_TRUE(watcher.service->wait_owned());
  Program p;
  p.real.program = KVD_PROGRAM;
  p.real.data = p.dir / "data";
  ASSERT_TRUE(store::save_settings(p.real.data, program_settings(p.dir / "dl")));
  ASSERT_TRUE(p.real.launch(p.dir / "program.log", {"--arka"})) << read_file(p.dir / "program.log");
  ASSERT_TRUE(watcher.seen.wait([](const auto& s) { return !s.empty(); }, 30s)) << "the icon never registered";
  EXPECT_TRUE(eventually([&] { return !p.visible_window() && p.real.windows(false).size() == 1; }, 30s))
      << "the window stayed on the screen";
}

TEST(TrayProgram, WithoutATrayHostClosingEndsTheProgram) {
  auto bus = PrivateBus::start();
  if (!bus) GTEST_SKIP() << "no private session bus";
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  Program p;
  ASSERT_NO_FATAL_FAILURE(p.start());
  const std::optional<unsigned long> window = p.visible_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(send_close_request(*window));
  EXPECT_EQ(p.real.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(p.real.data / "ipc.json"));
}

}  // namespace
}  // namespace kvd::test
