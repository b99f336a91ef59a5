// Two real programs on one data folder under a private X server: the second
// start hands its command line to the first and ends; the first acts on it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "gui/main/instance.h"
#include "gui/pencere_olcu/pencere_olcu.h"
#include "gui/store/settings.h"
#include "gui/harness/xvfb.h"
#include "ipc/client.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Marlune Download Manager";

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// xdotool's answer, one line per window.
std::vector<std::string> run_lines(const std::vector<std::string>& argv, const fs::path& scratch) {
  fs::path out = scratch / "xdotool.out";
  fs::remove(out);  // the output is appended to
  kvd::test::run_program(argv, out);
  std::vector<std::string> lines;
  std::istringstream in(slurp(out));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

struct TwoInstances : ::testing::Test {
  std::unique_ptr<kvd::test::Xvfb> x = kvd::test::Xvfb::start();
  kvd::test::TempDir dir{"kvd-instances"};
  fs::path data = dir / "data";
  fs::path downloads = dir / "dl";
  pid_t first = -1;

  void SetUp() override {
    ASSERT_TRUE(x);
    fs::create_directories(data);
    fs::create_directories(downloads);
    store::Settings s = store::Settings::make_default();
    s.lang = "en";
    s.folder = downloads;
    s.local_api = true;
    s.ask_info = false;
    s.prevent_sleep = false;
    store::save_settings(data, s);
    ::setenv("KVD_DATA_DIR", data.c_str(), 1);
  }
  void TearDown() override {
    if (first > 0) kvd::test::stop_program(first);
    ::unsetenv("KVD_DATA_DIR");
  }

  std::vector<std::string> windows(bool visible_only) {
    std::vector<std::string> argv{"xdotool", "search"};
    if (visible_only) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", std::string("^") + kTitle + "$"});
    return run_lines(argv, dir.path());
  }

  void start_first(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{KVD_PROGRAM};
    argv.insert(argv.end(), extra.begin(), extra.end());
    first = kvd::test::spawn_program(argv, dir / "first.out");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(kvd::test::eventually([&] { return answers(); }, 60s)) << slurp(dir / "first.out");
    ASSERT_TRUE(kvd::test::eventually([&] { return windows(true).size() == 1; }, 30s));
  }

  bool answers() {
    Request list;
    list.cmd = "list";
    auto reply = ipc_request(list, data);
    return reply && reply->ok;
  }

  // The first program's rows: address -> path, once `count` rows have finished.
  std::map<std::string, std::string> done_rows(std::size_t count) {
    std::map<std::string, std::string> rows;
    kvd::test::eventually([&] {
      Request list;
      list.cmd = "list";
      auto reply = ipc_request(list, data);
      if (!reply || !reply->ok || !reply->data.if_array()) return false;
      rows.clear();
      for (const auto& row : *reply->data.if_array()) {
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
  rows = done_rows(4);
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
  auto geometry = [&] { return run_lines({"xdotool", "getwindowgeometry", "--shell", id}, dir.path()); };
  // Without a saved placement: the default size, centred on the 1280x800 screen.
  auto before = geometry();
  EXPECT_NE(std::find(before.begin(), before.end(), "WIDTH=1280"), before.end());
  EXPECT_NE(std::find(before.begin(), before.end(), "X=0"), before.end());
  EXPECT_NE(std::find(before.begin(), before.end(), "Y=10"), before.end());

  kvd::test::run_program({"xdotool", "windowsize", "--sync", id, "1000", "600"});
  kvd::test::run_program({"xdotool", "windowmove", "--sync", id, "40", "30"});
  fs::path file = data / "pencere.json";
  const Olcu want{40, 30, 1000, 600, false};
  EXPECT_TRUE(kvd::test::eventually([&] { return load_window_geometry(file) == want; }, 30s))
      << (fs::exists(file) ? slurp(file) : "no file");
  kvd::test::stop_program(first);
  first = -1;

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
