/*
 * Hides a GLFW window and brings it back. The hidden_ flag picks the way back: a window hidden
 * here is shown and given its saved placement, while one that is merely minimised is restored.
 */
#include "gui/tray/window_park.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace kvd::tray {

void WindowPark::hide() {
  // A second call must not read the geometry again, or it would replace the placement saved while
  // the window was shown.
  if (hidden_) return;
  hidden_ = true;
  Placement p;
  p.maximised = glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE;
  glfwGetWindowPos(window_, &p.x, &p.y);
  glfwGetWindowSize(window_, &p.w, &p.h);
  saved_ = p;
  glfwHideWindow(window_);
}

void WindowPark::show() {
  if (std::exchange(hidden_, false)) {
    glfwShowWindow(window_);
    if (saved_) {
      if (saved_->maximised) {
        glfwMaximizeWindow(window_);
      } else {
        glfwSetWindowSize(window_, saved_->w, saved_->h);
        glfwSetWindowPos(window_, saved_->x, saved_->y);
      }
      saved_.reset();
    }
  } else if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE) {
    glfwRestoreWindow(window_);
  }
  glfwFocusWindow(window_);
}

bool WindowPark::visible() const {
  return !hidden_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE &&
         glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_FALSE;
}

}  // namespace kvd::tray
