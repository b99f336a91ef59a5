#pragma once
// A window manager's timing, made to order on the test's X server (Xlib stays in
// unmap_race.cpp: its macros would clash with the tests').
#include <memory>

struct GLFWwindow;

namespace kvd::test {

// As much of a window manager as GLFW looks for (the EWMH check window and the
// list of what it supports, frame requests included). It answers a frame request
// with `left`, `top`, `right`, `bottom` while answering is on, else never, as
// openbox does for a minimised window. It manages nothing: windows map at once.
class SilentManager {
 public:
  static std::unique_ptr<SilentManager> start(int left, int top, int right, int bottom);
  ~SilentManager();
  void answer(bool on);
  struct Impl;

 private:
  explicit SilentManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The next time anyone is told by the X server that `window` is viewable, it is
// unmapped right after that answer: as if the manager minimised it at that moment.
bool unmap_after_next_viewable_check(GLFWwindow* window);

}  // namespace kvd::test
