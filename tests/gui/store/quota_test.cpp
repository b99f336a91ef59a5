// Quota counting by UTC minute and local day, pruning, the test and kota.json.
#include "gui/store/quota.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"

namespace kvd::store {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

TEST(Quota, CountsNewBytesPerMinuteAndDay) {
  Quota q;
  q.count_bytes(std::vector<RunningCount>{{1, 3 * MiB}, {2, 5 * MiB}}, 100, 20260301);
  ASSERT_EQ(q.log.size(), 1u);
  EXPECT_EQ(q.log.back(), (std::pair<std::uint64_t, std::uint64_t>{100, 8 * MiB}));
  EXPECT_EQ(q.days[20260301], 8 * MiB);
  // Only the growth counts; a counter that went down counts nothing.
  q.count_bytes(std::vector<RunningCount>{{1, 4 * MiB}, {2, 1 * MiB}}, 101, 20260302);
  ASSERT_EQ(q.log.size(), 2u);
  EXPECT_EQ(q.log.back().second, 1 * MiB);
  EXPECT_EQ(q.days[20260302], 1 * MiB);
  // A job that stopped is forgotten in the same frame; started again, it counts from 0.
  q.count_bytes(std::vector<RunningCount>{{1, 4 * MiB}}, 101, 20260302);
  EXPECT_FALSE(q.last_counts.contains(2));
  q.count_bytes(std::vector<RunningCount>{{1, 4 * MiB}, {2, 2}}, 101, 20260302);
  EXPECT_EQ(q.log.back().second, 1 * MiB + 2);
}

TEST(Quota, SumsSaturate) {
  Quota q;
  q.count_bytes(std::vector<RunningCount>{{1, 18446744073709551615u}}, 5, 1);
  q.count_bytes(std::vector<RunningCount>{{2, 10}}, 5, 1);
  EXPECT_EQ(q.log.back().second, 18446744073709551615u);
  EXPECT_EQ(q.days[1], 18446744073709551615u);
  EXPECT_EQ(q.used(5, 1, 18446744073709551615u), (QuotaUse{18446744073709551615u, true}));
}

TEST(Quota, PeriodPruningAndLimit) {
  Quota q;
  q.log = {{1000, 1}, {1000 + 23 * 60, 2}, {1000 + 24 * 60, 4}};
  std::uint64_t now = 1000 + 24 * 60 + 60;
  EXPECT_EQ(q.used(now, 0, 4), (QuotaUse{4, true})) << "a sample exactly 60 minutes old counts";
  EXPECT_EQ(q.used(now + 1, 0, 4), (QuotaUse{0, false}));
  EXPECT_EQ(q.used(now, 48, 7), (QuotaUse{7, true}));
  EXPECT_EQ(q.used(now, 48, 8), (QuotaUse{7, false}));
  EXPECT_EQ(q.used(now, 1, 3), (QuotaUse{4, true}));
  q.prune(now, 0);  // keeps the last 24 hours
  EXPECT_EQ(q.log.size(), 2u);
  q.log.push_front({5, 1});
  q.log.push_front({now, 1});  // after the clock was set back: pruning stops here
  q.prune(now, 48);
  EXPECT_EQ(q.log.size(), 4u);
  EXPECT_EQ(quota_limit_bytes(0), MiB);
  EXPECT_EQ(quota_limit_bytes(1024), 1024 * MiB);
}

TEST(Quota, KeepsAtMost400DaysOnceCounting) {
  test::TempDir dir;
  Quota q;
  for (std::uint32_t d = 0; d < 450; ++d) q.days[20000000 + d] = 1;
  save_quota(dir.path(), q);
  Quota back = load_quota(dir.path());
  EXPECT_EQ(back.days.size(), 450u);
  back.count_bytes(std::vector<RunningCount>{{1, 1}}, 1, 20000449);
  EXPECT_EQ(back.days.size(), 400u);
  EXPECT_EQ(back.days.begin()->first, 20000050u);
}

// Minutes come from UTC, days from the local date, whatever the zone.
TEST(Quota, MinutesAndDayKeysAcrossMidnightInSeveralZones) {
  const std::time_t t = 1772409540;  // 2026-03-01 23:59:00 UTC
  struct {
    const char* tz;
    std::uint32_t before, after;  // day keys at t and at t + 2 minutes
  } const cases[] = {
      {"UTC", 20260301, 20260302},
      {"Europe/Istanbul", 20260302, 20260302},
      {"America/New_York", 20260301, 20260301},
      {"Pacific/Kiritimati", 20260302, 20260302},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(day_key_at(t), c.before) << c.tz;
    EXPECT_EQ(day_key_at(t + 120), c.after) << c.tz;
    EXPECT_EQ(minute_at(t), 29540159u);
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Quota q;
  q.count_bytes(std::vector<RunningCount>{{1, 10}}, minute_at(t), day_key_at(t));
  q.count_bytes(std::vector<RunningCount>{{1, 30}}, minute_at(t + 120), day_key_at(t + 120));
  EXPECT_EQ(q.days.at(20260301), 10u);
  EXPECT_EQ(q.days.at(20260302), 20u);
  EXPECT_EQ(q.log.size(), 2u);
  EXPECT_EQ(minute_at(-5), 0u);
  // 400 days of counting, one a day: the oldest leave.
  for (int d = 0; d < 400; ++d) {
    std::time_t day = t + static_cast<std::time_t>(d) * 86400 + 3600;
    q.count_bytes(std::vector<RunningCount>{{1, 31 + static_cast<std::uint64_t>(d)}}, minute_at(day), day_key_at(day));
    q.prune(minute_at(day), 1);
  }
  EXPECT_EQ(q.days.size(), 400u);
  EXPECT_FALSE(q.days.contains(20260301));
  EXPECT_LE(q.log.size(), 2u);
}

TEST(Quota, MonthTotal) {
  DayTotals days{{20260131, 1}, {20260201, 2}, {20260228, 4}, {20260299, 8}, {20260301, 16}};
  EXPECT_EQ(month_total(days, 20260215), 14u);
  EXPECT_EQ(month_total(days, 20260101), 1u);
  EXPECT_EQ(month_total({}, 20260101), 0u);
}

TEST(Quota, FileFormsAndRejections) {
  test::TempDir dir;
  Quota q;
  q.log = {{29540158, 10}, {29540159, 20}};
  q.days = {{20260301, 30}};
  save_quota(dir.path(), q);
  EXPECT_EQ(test::read_file(dir / "kota.json"),
            "{\n  \"log\": [\n    [\n      29540158,\n      10\n    ],\n    [\n      29540159,\n      20\n    ]\n  ],\n"
            "  \"days\": {\n    \"20260301\": 30\n  }\n}");
  Quota back = load_quota(dir.path());
  EXPECT_EQ(back.log, q.log);
  EXPECT_EQ(back.days, q.days);
  // The parked downloads are kept too, and only while there are any.
  q.held_ids = {7, 3};
  save_quota(dir.path(), q);
  EXPECT_NE(test::read_file(dir / "kota.json").find("\"held\": [\n    3,\n    7\n  ]"), std::string::npos);
  EXPECT_EQ(load_quota(dir.path()).held_ids, q.held_ids);
  save_quota(dir.path(), Quota{});
  EXPECT_EQ(test::read_file(dir / "kota.json"), "{\n  \"log\": [],\n  \"days\": {}\n}");

  struct {
    const char* text;
    std::size_t log, days;
  } const cases[] = {
      {R"({"log":[[1,2]]})", 1, 0},
      {R"([[[1,2]],{"7":1}])", 1, 1},
      {R"([[[1,2]]])", 1, 0},
      {R"({"days":{"1":2}})", 0, 0},
      {R"([])", 0, 0},
      {R"({"log":[[1,2,3]],"days":{}})", 0, 0},
      {R"({"log":[[1]]})", 0, 0},
      {R"({"log":[],"days":{"x1":2}})", 0, 0},
      {R"({"log":[],"days":{"+1":2}})", 0, 0},
      {R"({"log":[],"days":{"4294967296":2}})", 0, 0},
      {R"({"log":[[-1,2]]})", 0, 0},
      {R"({"log":[],"log":[]})", 0, 0},
      {R"({"log":[]} [])", 0, 0},
      {R"({"log":[],"extra":{"a":1},"days":{"20260301":1}})", 0, 1},
  };
  for (const auto& c : cases) {
    test::write_file(dir / "kota.json", c.text);
    Quota l = load_quota(dir.path());
    EXPECT_EQ(l.log.size(), c.log) << c.text;
    EXPECT_EQ(l.days.size(), c.days) << c.text;
  }
}

}  // namespace
}  // namespace kvd::store
