#include "download/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kvd {
namespace {

using namespace std::chrono;

TEST(SpeedLimiter, WaitIsTheShareAboveTheAverage) {
  SpeedLimiter slow(1000);
  auto wait = slow.account(65536);
  EXPECT_GT(wait, milliseconds(65400));
  EXPECT_LE(wait, milliseconds(65536));

  SpeedLimiter none(0);
  EXPECT_EQ(none.account(1u << 30), nanoseconds::zero());
}

TEST(SpeedLimiter, StalledTimeIsCaughtUpWithoutWaiting) {
  // A minute without data at 100 KiB/s allows 6000 KiB before any wait.
  SpeedLimiter l(102400, SpeedLimiter::Clock::now() - seconds(60));
  EXPECT_EQ(l.account(5000 * 1024), nanoseconds::zero());
  EXPECT_EQ(l.account(900 * 1024), nanoseconds::zero());
  EXPECT_GT(l.account(1000 * 1024), seconds(8));
}

TEST(SpeedLimiter, ThrottleEndsEarlyOnStop) {
  // 1 MiB at 1000 B/s is a pause of 17 minutes.
  for (bool stopped_first : {true, false}) {
    SCOPED_TRACE(stopped_first ? "stop before the pause" : "stop from another thread during the pause");
    SpeedLimiter l(1000);
    std::stop_source stop;
    if (stopped_first) stop.request_stop();
    std::atomic<bool> pausing{false};
    auto t0 = steady_clock::now();
    std::thread pauser([&] {
      pausing.store(true);
      l.throttle(1u << 20, stop.get_token());
    });
    while (!pausing.load()) std::this_thread::yield();
    stop.request_stop();
    pauser.join();
    EXPECT_LT(steady_clock::now() - t0, seconds(10));
  }
}

TEST(SpeedLimiter, ThrottleSleepsItsShare) {
  SpeedLimiter l(1u << 20);
  auto t0 = steady_clock::now();
  l.throttle(1u << 18);  // a quarter second's worth
  EXPECT_GE(steady_clock::now() - t0, milliseconds(240));
}

}  // namespace
}  // namespace kvd
