#pragma once
// Changes of the desktop's clipboard, counted as the X server reports them
// (XFixes selection events) on an X connection and a thread of our own: reading
// the count costs no system call, so the window may look every frame.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kvd::winsys {

class ClipboardWatch {
 public:
  // `changed` runs on the watch's thread after each change. Nothing without a
  // display or without the XFixes extension.
  static std::unique_ptr<ClipboardWatch> start(std::function<void()> changed);
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  // One more for every new owner of the clipboard (a copy, the same text too) and
  // for an owner that went away; 0 at start.
  std::uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

  struct Impl;

 private:
  ClipboardWatch() = default;
  std::atomic<std::uint32_t> sequence_{0};
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::winsys
