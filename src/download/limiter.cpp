#include "download/limiter.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kvd {

std::chrono::nanoseconds SpeedLimiter::account(std::uint64_t n) {
  if (limit_ == 0) return {};
  std::chrono::duration<double> allowed{};
  Clock::duration elapsed{};
  {
    std::lock_guard lock(mutex_);
    bytes_ += n;
    allowed = std::chrono::duration<double>(static_cast<double>(bytes_) / static_cast<double>(limit_));
    auto now = Clock::now();
    elapsed = now > start_ ? now - start_ : Clock::duration::zero();
  }
  auto allowed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(allowed);
  if (allowed_ns <= elapsed) return {};
  return allowed_ns - std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

void SpeedLimiter::throttle(std::uint64_t n, std::stop_token stop) {
  auto wait = account(n);
  if (wait > std::chrono::nanoseconds::zero()) sleep_unless_stopped(wait, stop);
}

bool sleep_unless_stopped(std::chrono::nanoseconds d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (d <= std::chrono::nanoseconds::zero()) return true;
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(d);
    return true;
  }
  // The wait registers a stop callback that wakes it: no slices, no polling.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace kvd
