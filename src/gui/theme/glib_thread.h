#pragma once
// A thread with a GLib main loop of its own, for the watchers of desktop settings
// (D-Bus signals, GSettings): their callbacks run there, never on the caller's thread.
#include <functional>
#include <memory>

namespace kvd {

class GlibThread {
 public:
  // `setup` runs on the new thread, its context the thread's default, before the
  // loop starts; the constructor returns once it has. `teardown` runs there after
  // the loop has ended.
  GlibThread(std::function<void()> setup, std::function<void()> teardown);
  // Ends the loop and waits for the thread.
  ~GlibThread();
  GlibThread(const GlibThread&) = delete;
  GlibThread& operator=(const GlibThread&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kvd
