// The real program on a private X server: its window appears with the program's
// name, and SIGTERM ends it with 0 after saving through the core.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>

#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd::test {
namespace {

using namespace std::chrono_literals;

store::Item row(std::uint64_t id, const std::filesystem::path& dest, store::ItemStatus status, std::uint64_t done) {
  store::Item item;
  item.id = id;
  item.url = "http://127.0.0.1:1/" + dest.filename().string();
  item.dest = dest;
  item.size = 1000;
  item.done = done;
  item.status = status;
  item.last_try = "26.12.2026 19:00";
  return item;
}

TEST(Program, OpensItsWindowAndSavesOnSigterm) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  TempDir dir("program");
  auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  store::save_downloads(data, {row(1, dir.path() / "film.mkv", store::ItemStatus::Stopped, 450),
                               row(2, dir.path() / "report.pdf", store::ItemStatus::Done, 1000),
                               row(3, dir.path() / "tools.zip", store::ItemStatus::Error, 0)});
  ::setenv("KVD_DATA_DIR", data.c_str(), 1);
  pid_t pid = spawn_program({KVD_PROGRAM}, dir.path() / "program.log");
  ::unsetenv("KVD_DATA_DIR");
  ASSERT_GT(pid, 0);

  auto out = dir.path() / "search.txt";
  bool shown = eventually([&] {
    return run_program({"xdotool", "search", "--onlyvisible", "--name", "^Marlune Download Manager$"}, out) == 0;
  }, 30s);
  ASSERT_TRUE(shown) << "no window titled with the program's name";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data / "ipc.json"); }, 30s));

  // A picture to look at; the core's state is drawn by now.
  auto shots = std::filesystem::path(KVD_BINARY_DIR) / "test-shots";
  std::filesystem::create_directories(shots);
  run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", x->size(), "-i", x->display(),
               "-frames:v", "1", (shots / "main_window.png").string()});

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(data / "ipc.json")) << "the control channel was closed";
  EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
  auto saved = store::load_downloads(data);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].done, 450u);
  EXPECT_EQ(saved[1].status, store::ItemStatus::Done);
}

}  // namespace
}  // namespace kvd::test
