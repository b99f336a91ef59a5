#pragma once
// One rate shared by every connection of a download: the average since the
// limiter was made never exceeds the limit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace kvd {

class SpeedLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SpeedLimiter(std::uint64_t limit, Clock::time_point start = Clock::now())
      : start_(start), limit_(limit) {}

  std::uint64_t limit() const { return limit_; }

  // Counts n received bytes and gives how long the caller must wait so that
  // the average stays at the limit (zero when it may go on at once).
  std::chrono::nanoseconds account(std::uint64_t n);

  // Counts n bytes and sleeps for the caller's share. The sleep is cut into
  // 50 ms slices and ends early when `stop` is set.
  void throttle(std::uint64_t n, const std::atomic<bool>* stop = nullptr);

 private:
  std::mutex mutex_;
  Clock::time_point start_;
  std::uint64_t bytes_ = 0;
  const std::uint64_t limit_;
};

// Sleeps for d in 50 ms slices, checking `stop` before each; false when stopped.
bool sleep_unless_stopped(std::chrono::nanoseconds d, const std::atomic<bool>* stop);

}  // namespace kvd
