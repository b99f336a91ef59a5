#pragma once
// The real program under a window manager: openbox on a private X server, the
// program's data folder with the test settings, its window found by its title.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/harness/xvfb.h"
#include "support/files.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {

struct UnderOpenbox : ::testing::Test {
  std::unique_ptr<Xvfb> x = Xvfb::start(1600, 1000);
  TempDir dir{"openbox"};
  pid_t wm = -1;
  RealProgram program;

  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(x);
    wm = spawn_program({"openbox", "--sm-disable"}, dir / "openbox.log");
    // The manager names itself on the root window once it manages the screen.
    ASSERT_TRUE(eventually([&] { return run_program({"wmctrl", "-m"}) == 0; }, 30s)) << read_file(dir / "openbox.log");
    program.program = KVD_PROGRAM;
    program.data = dir / "data";
    std::filesystem::create_directories(dir / "dl");
    ASSERT_TRUE(store::save_settings(program.data, program_settings(dir / "dl")));
  }
  void TearDown() override {
    if (program.pid > 0) {
      EXPECT_EQ(program.terminate(), 0);
    }
    if (wm > 0) stop_program(wm);
  }
  // Started with its output in `log`: its window's X id, or nothing.
  std::string start(const std::string& log) {
    if (!program.start(dir / log)) return "";
    auto ids = program.windows();
    return ids.empty() ? "" : ids.front();
  }
};

}  // namespace kvd::test
