#include "download/limiter.h"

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

void SpeedLimiter::throttle(std::uint64_t n, const std::atomic<bool>* stop) {
  auto wait = account(n);
  if (wait > std::chrono::nanoseconds::zero()) sleep_unless_stopped(wait, stop);
}

bool sleep_unless_stopped(std::chrono::nanoseconds d, const std::atomic<bool>* stop) {
  constexpr auto slice = std::chrono::milliseconds(50);
  auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, slice));
  }
}

}  // namespace kvd
