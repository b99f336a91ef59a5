// Where the window is, read while the window manager takes it off the screen.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "gui/harness/xvfb.h"
#include "gui/window/window.h"
#include "unmap_race.h"

namespace kvd {
namespace {

// In a child: a wait without end there shows as a child that does not exit.
int placed_while_minimised() {
  auto manager = test::SilentManager::start(3, 20, 4, 5);
  if (!manager) return 10;
  std::string error;
  auto window = Window::open({.width = 300, .height = 200, .title = "test"}, &error);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", error.c_str());
    return 11;
  }
  // From here on the manager answers no frame request, as openbox for a minimised window.
  manager->answer(false);
  if (!test::unmap_after_next_viewable_check(window->handle())) return 12;
  const WindowPlacement p = window->placement();
  if (!p.visible) return 13;  // the unmap did not fall between the check and the frame
  // Placed at 0,0 with no manager to move it: the frame is what the manager said it is.
  if (p.outer_x != -3 || p.outer_y != -20) {
    std::fprintf(stderr, "outer corner %d,%d\n", p.outer_x, p.outer_y);
    return 14;
  }
  return 0;
}

TEST(Placement, AWindowMinimisedWhileItIsPlacedIsPlacedWithoutWaitingForTheManager) {
  auto x = test::Xvfb::start(800, 600);
  ASSERT_TRUE(x);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(placed_while_minimised());
  // It answers in milliseconds; a wait for the manager never ends, however long this is.
  int status = 0;
  const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(ended_fd, 0);
  pollfd ended{ended_fd, POLLIN, 0};
  const bool ended_in_time = poll(&ended, 1, 20000) == 1;
  close(ended_fd);
  if (!ended_in_time) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "placement() still waits for the window manager after 20 s";
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kvd
