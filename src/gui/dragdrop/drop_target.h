#pragma once
// The main window's drop target. GLFW's own drop callback gives only file paths and
// no hover, so the window's XdndProxy property sends every XDND message to a hidden
// window on an X connection of ours, served on a thread of its own: links, text and
// files, and whether the drag now over the window can be dropped. GLFW's callback
// stays as the fallback when that connection cannot be made.
#include <memory>

#include "gui/app/drops.h"

struct GLFWwindow;

namespace kvd::dragdrop {

class XdndReceiver;

class DropTarget {
 public:
  // Nothing when the window is not an X11 window.
  static std::unique_ptr<DropTarget> install(GLFWwindow* window, std::shared_ptr<app::DropQueue> queue);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // The proxy is in place: hover, text and links are seen, not only files.
  bool speaks_xdnd() const { return receiver_ != nullptr; }

 private:
  DropTarget() = default;
  GLFWwindow* window_ = nullptr;
  std::shared_ptr<app::DropQueue> queue_;
  std::unique_ptr<XdndReceiver> receiver_;
};

}  // namespace kvd::dragdrop
