#include "gui/dragdrop/drop_target.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// From glfw3native.h, whose X11 part also wants the XRandR headers we do not use.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include <mutex>

#include "gui/dragdrop/xdnd.h"

namespace kvd::dragdrop {
namespace {

// GLFW's drop callback has no user data of its own: the one main window's queue.
std::mutex fallback_mutex;
std::weak_ptr<app::DropQueue> fallback_queue;

void glfw_drop(GLFWwindow*, int count, const char** paths) {
  std::shared_ptr<app::DropQueue> queue;
  {
    std::lock_guard lock(fallback_mutex);
    queue = fallback_queue.lock();
  }
  if (!queue || count <= 0) return;
  app::DroppedFiles files;
  for (int i = 0; i < count && files.paths.size() < app::kMaxDroppedFiles; ++i) files.paths.emplace_back(paths[i]);
  queue->push(std::move(files));
}

}  // namespace

std::unique_ptr<DropTarget> DropTarget::install(GLFWwindow* window, std::shared_ptr<app::DropQueue> queue) {
  if (!window) return nullptr;
  std::unique_ptr<DropTarget> target(new DropTarget);
  target->window_ = window;
  target->queue_ = queue;
  {
    std::lock_guard lock(fallback_mutex);
    fallback_queue = queue;
  }
  glfwSetDropCallback(window, glfw_drop);
  if (unsigned long x11 = glfwGetX11Window(window)) target->receiver_ = XdndReceiver::start(x11, std::move(queue));
  return target;
}

DropTarget::~DropTarget() {
  receiver_.reset();
  if (window_) glfwSetDropCallback(window_, nullptr);
}

}  // namespace kvd::dragdrop
