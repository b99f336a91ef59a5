#pragma once
// The main window hidden into the tray and brought back: its place, size and
// maximised state are kept while it is away. The drawing thread's calls only.
#include <optional>
#include <utility>

struct GLFWwindow;

namespace kvd::tray {

class WindowPark {
 public:
  explicit WindowPark(GLFWwindow* window) : window_(window) {}

  // Unmapped: off the screen, the taskbar and the task switcher. Frames go on.
  void hide();
  // Back where it was (maximised when it was), or out of the minimised state; focused.
  void show();
  bool hidden() const { return hidden_; }
  // On the screen: not hidden here, mapped and not minimised.
  bool visible() const;

 private:
  struct Placement {
    int x = 0, y = 0, w = 0, h = 0;
    bool maximised = false;
  };
  GLFWwindow* window_;
  bool hidden_ = false;
  std::optional<Placement> saved_;
};

}  // namespace kvd::tray
