#include "download/stop_watch.h"

#include <chrono>
#include <stop_token>

namespace kvd {

StopWatch::StopWatch(const std::atomic<bool>& stop, std::function<void()> on_stop)
    : thread_([this, &stop, on_stop = std::move(on_stop)](std::stop_token token) {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, token, std::chrono::milliseconds(50), [&] { return stop.load(); }))
          if (token.stop_requested()) return;
        on_stop();
      }) {}

}  // namespace kvd
