#pragma once
// A download's stop flag, watched from a thread of its own, so that reads blocked in
// the network end at once instead of at their time-out.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kvd {

// While it lives, looks at `stop` every 50 ms and runs `on_stop` once it is set.
class StopWatch {
 public:
  StopWatch(const std::atomic<bool>& stop, std::function<void()> on_stop);
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace kvd
