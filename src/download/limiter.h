#pragma once
// One rate shared by every connection of a download: the average since the
// limiter was made never exceeds the limit.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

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

  // Counts n bytes and sleeps for the caller's share; a stop on `stop` ends the sleep at once.
  void throttle(std::uint64_t n, std::stop_token stop = {});

 private:
  std::mutex mutex_;
  Clock::time_point start_;
  std::uint64_t bytes_ = 0;
  const std::uint64_t limit_;
};

// Sleeps for d unless a stop is requested on `stop` first (then at once); false when stopped.
bool sleep_unless_stopped(std::chrono::nanoseconds d, std::stop_token stop);

}  // namespace kvd
