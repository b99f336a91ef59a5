// The real program on a private X server: its window appears with the program's
// name, and SIGTERM ends it with 0 after saving through the core.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "support/files.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {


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
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir.path() / "data";
  const std::filesystem::path& data = program.data;
  ASSERT_TRUE(store::save_settings(data, program_settings(dir.path() / "dl")));
  store::save_downloads(data, {row(1, dir.path() / "film.mkv", store::ItemStatus::Stopped, 450),
                               row(2, dir.path() / "report.pdf", store::ItemStatus::Done, 1000),
                               row(3, dir.path() / "tools.zip", store::ItemStatus::Error, 0)});
  ASSERT_TRUE(program.start(dir.path() / "program.log")) << "no window titled with the program's name";
  // Read at the start; the exit writes it again.
  std::filesystem::remove(data / "settings.json");

  // A picture to look at; the core's state is drawn by now.
  auto shots = std::filesystem::path(KVD_BINARY_DIR) / "test-shots";
  std::filesystem::create_directories(shots);
  run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", x->size(), "-i", x->display(),
               "-frames:v", "1", (shots / "main_window.png").string()});

  EXPECT_EQ(program.terminate(), 0);
  EXPECT_FALSE(std::filesystem::exists(data / "ipc.json")) << "the control channel was closed";
  EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
  auto saved = store::load_downloads(data);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].done, 450u);
  EXPECT_EQ(saved[1].status, store::ItemStatus::Done);
}

}  // namespace
}  // namespace kvd::test
