// The real program on a private X server and a private session bus: with our fake
// watcher its window closes into the tray and the tray's Exit ends it; without one
// closing ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "gui/harness/xvfb.h"
#include "gui/store/settings.h"
#include "gui/tray/bus_fakes.h"
#include "support/files.h"
#include "support/process.h"
#include "wm_close.h"

namespace kvd::test {
namespace {

using namespace std::chrono_literals;

struct Program {
  TempDir dir{"kvd-tray-program"};
  pid_t pid = -1;
  std::filesystem::path data() const { return dir / "data"; }

  void start() {
    std::filesystem::create_directories(data());
    store::Settings s = store::Settings::make_default();
    s.lang = "en";
    s.folder = dir / "dl";
    s.prevent_sleep = false;
    s.auto_update = false;  // no service of ours on the internet
    s.vpn_auto_update = false;
    store::save_settings(data(), s);
    ::setenv("KVD_DATA_DIR", data().c_str(), 1);
    pid = spawn_program({KVD_PROGRAM}, dir / "program.log");
    ::unsetenv("KVD_DATA_DIR");
  }
  // The X id of the program's window while it is on the screen.
  std::optional<unsigned long> visible_window() {
    const auto out = dir / "search.txt";
    if (run_program({"xdotool", "search", "--onlyvisible", "--name", "^Marlune Download Manager$"}, out) != 0)
      return std::nullopt;
    return std::stoul(read_file(out));
  }
  // The exit status once it ended, or -1.
  int wait_exit() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Program() {
    if (pid > 0) stop_program(pid);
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
  p.start();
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
  EXPECT_EQ(::kill(p.pid, 0), 0) << "the program ended";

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
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(p.data() / "ipc.json"));
  EXPECT_EQ(notices.seen.all().size(), 2u);
}

TEST(TrayProgram, WithoutATrayHostClosingEndsTheProgram) {
  auto bus = PrivateBus::start();
  if (!bus) GTEST_SKIP() << "no private session bus";
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  Program p;
  p.start();
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = p.visible_window()).has_value(); }, 30s));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(p.data() / "ipc.json"); }, 30s));
  ASSERT_TRUE(send_close_request(*window));
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(p.data() / "ipc.json"));
}

}  // namespace
}  // namespace kvd::test
