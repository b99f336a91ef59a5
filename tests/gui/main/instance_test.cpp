// Two real programs on one data folder under a private X server: the second
// start hands its command line to the first and ends; the first acts on it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "gui/main/instance.h"
#include "gui/pencere_olcu/pencere_olcu.h"
#include "gui/harness/silent_clipboard.h"
#include "gui/harness/xvfb.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) { return fs::exists(p) ? kvd::test::read_file(p) : ""; }

struct TwoInstances : ::testing::Test {
  std::unique_ptr<kvd::test::Xvfb> x = kvd::test::Xvfb::start();
  kvd::test::TempDir dir{"kvd-instances"};
  fs::path data = dir / "data";
  fs::path downloads = dir / "dl";
  kvd::test::RealProgram first;

  void SetUp() override {
    ASSERT_TRUE(x);
    fs::create_directories(data);
    fs::create_directories(downloads);
    store::save_settings(data, kvd::test::program_settings(downloads));
    first.program = KVD_PROGRAM;
    first.data = data;
    ::setenv("KVD_DATA_DIR", data.c_str(), 1);  // for the second starts
  }
  void TearDown() override { ::unsetenv("KVD_DATA_DIR"); }

  std::vector<std::string> windows(bool visible_only) { return first.windows(visible_only); }

  void start_first() { ASSERT_TRUE(first.start(dir / "first.out")) << slurp(dir / "first.out"); }

  // The first program's rows: address -> path, once `count` rows have finished.
  std::map<std::string, std::string> done_rows(std::size_t count) {
    std::map<std::string, std::string> rows;
    kvd::test::eventually([&] {
      rows.clear();
      for (const auto& row : first.rows()) {
        const auto* status = row.find("status");
        if (status && status->if_string() && *status->if_string() == "done")
          rows[*row.find("url")->if_string()] = *row.find("path")->if_string();
      }
      return rows.size() >= count;
    }, 60s);
    return rows;
  }

  int second(const std::vector<std::string>& extra) {
    std::vector<std::string> argv{KVD_PROGRAM};
    argv.insert(argv.end(), extra.begin(), extra.end());
    fs::remove(dir / "second.out");
    return kvd::test::run_program(argv, dir / "second.out");
  }
};

// The test's own clipboard owner: X clipboard text lives in its owner, which
// must answer while the other program asks.
struct ClipboardOwner {
  GLFWwindow* window = nullptr;
  explicit ClipboardOwner(const std::string& text) {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window = glfwCreateWindow(16, 16, "clipboard", nullptr, nullptr);
    if (window) glfwSetClipboardString(window, text.c_str());
  }
  ~ClipboardOwner() {
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
  // Runs the program, answering the clipboard requests until it has ended.
  int run_serving(const std::vector<std::string>& argv, const fs::path& output) {
    pid_t pid = kvd::test::spawn_program(argv, output);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) glfwWaitEventsTimeout(0.05);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(TwoInstances, TheSecondStartForwardsItsCommandLineAndEnds) {
  kvd::test::Nginx nginx;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
    std::ofstream(nginx.root() / name) << std::string(3000, name[0]);
  start_first();
  auto shown = windows(true);
  ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
  // Hidden as the tray would hide it: "show" must bring it back.
  kvd::test::run_program({"xdotool", "windowunmap", "--sync", shown.front()});
  ASSERT_TRUE(windows(true).empty());

  fs::path list = dir / "list.txt";
  std::ofstream(list) << "files:\n" << nginx.url("/b.bin") << "\n";
  EXPECT_EQ(second({"--indir", nginx.url("/a.bin"), "--liste", list.string()}), 0) << slurp(dir / "second.out");
  EXPECT_TRUE(kvd::test::eventually([&] { return windows(true).size() == 1; }, 30s));
  auto rows = done_rows(2);
  EXPECT_EQ(rows.count(nginx.url("/a.bin")), 1u);
  EXPECT_EQ(rows.count(nginx.url("/b.bin")), 1u);

  fs::path shortcut = dir / "c.url";
  std::ofstream(shortcut) << "[InternetShortcut]\r\nURL=" << nginx.url("/c.bin") << "\r\n";
  EXPECT_EQ(second({"--kisayol", shortcut.string()}), 0);

  fs::path here = dir / "here";
  fs::create_directories(here);
  {
    ClipboardOwner clip("get " + nginx.url("/d.bin") + " please");
    ASSERT_TRUE(clip.window);
    EXPECT_EQ(clip.run_serving({KVD_PROGRAM, "--buraya", here.string()}, dir / "third.out"), 0);
  }
  {
    // An owner that never answers: the start asks it, gives up in time and ends.
    auto silent = kvd::test::SilentClipboardOwner::take();
    ASSERT_TRUE(silent);
    const pid_t pid = kvd::test::spawn_program({KVD_PROGRAM, "--buraya", here.string()}, dir / "fourth.out");
    int status = -1;
    EXPECT_TRUE(kvd::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir / "fourth.out");
    EXPECT_TRUE(silent->asked());
  }
  rows = done_rows(4);
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.count(nginx.url("/c.bin")), 1u);
  ASSERT_EQ(rows.count(nginx.url("/d.bin")), 1u);
  EXPECT_EQ(fs::path(rows[nginx.url("/d.bin")]).parent_path(), here);
  EXPECT_EQ(slurp(here / "d.bin"), std::string(3000, 'd'));
  // Only ever the first program's window.
  EXPECT_EQ(windows(false).size(), 1u);
}

TEST_F(TwoInstances, TheWindowOpensWhereItWasLeft) {
  start_first();
  std::string id = windows(true).front();
  auto geometry = [&] { return kvd::test::xdotool_lines({"getwindowgeometry", "--shell", id}, dir.path()); };
  // Without a saved placement: the default size, centred on the 1400x900 screen.
  auto before = geometry();
  for (const char* line : {"X=60", "Y=60", "WIDTH=1280", "HEIGHT=780"})
    EXPECT_NE(std::find(before.begin(), before.end(), line), before.end()) << line;

  kvd::test::run_program({"xdotool", "windowsize", "--sync", id, "1000", "600"});
  kvd::test::run_program({"xdotool", "windowmove", "--sync", id, "40", "30"});
  fs::path file = data / "pencere.json";
  const Olcu want{40, 30, 1000, 600, false};
  EXPECT_TRUE(kvd::test::eventually([&] { return load_window_geometry(file) == want; }, 30s))
      << (fs::exists(file) ? slurp(file) : "no file");
  EXPECT_EQ(first.terminate(), 0);

  start_first();
  id = windows(true).front();
  auto after = geometry();
  for (const char* line : {"X=40", "Y=30", "WIDTH=1000", "HEIGHT=600"})
    EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
}

TEST(DataFolderLock, OneHolderAtATimeAndFreedWithIt) {
  kvd::test::TempDir dir{"kvd-lock"};
  {
    auto held = DataFolderLock::try_acquire(dir.path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(DataFolderLock::try_acquire(dir.path()));
    // No channel to hand over to and the folder taken: neither.
    auto outcome = settle_instance(std::vector<std::string>{"p"}, dir.path(), {}, 0ms);
    EXPECT_FALSE(outcome.forwarded);
    EXPECT_FALSE(outcome.lock);
  }
  auto outcome = settle_instance(std::vector<std::string>{"p"}, dir.path(), {}, 0ms);
  EXPECT_FALSE(outcome.forwarded);
  EXPECT_TRUE(outcome.lock);
  EXPECT_FALSE(DataFolderLock::try_acquire(dir / "missing-folder"));
}

}  // namespace
}  // namespace kvd::startup
