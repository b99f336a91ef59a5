// Decisions made from the nested settings records, and the host and address tests.
#include "gui/store/rules.h"

#include <gtest/gtest.h>

#include "gui/store/web.h"
#include "base/text.h"
#include "ftp/ftp.h"
#include "http/url.h"

namespace kvd::store {
namespace {

TEST(LimitRules, WindowsAcrossMidnightAndWholeDays) {
  LimitRule night{true, {false, false, false, false, false, true, false}, {22, 0}, {6, 0}, 100};
  LimitRule whole{true, {true, false, false, false, false, false, false}, {8, 0}, {8, 0}, 0};
  const std::vector<LimitRule> rules{night, whole};
  struct {
    int day, minute;
    std::optional<std::uint64_t> limit;
  } const cases[] = {
      {5, 22 * 60, 100},      // Friday 22:00
      {5, 23 * 60 + 59, 100}, // Friday 23:59
      {6, 0, 100},            // Saturday 00:00
      {6, 5 * 60 + 59, 100},  // Saturday 05:59
      {6, 6 * 60, 7},         // Saturday 06:00: the general limit
      {5, 5 * 60, 7},         // Friday before 06:00: Thursday is not a day of the rule
      {0, 12 * 60, std::nullopt},  // Sunday: the whole-day rule with 0 lifts the limit
  };
  for (const auto& c : cases)
    EXPECT_EQ(limit_in_force(rules, c.day, c.minute, true, 7), c.limit) << c.day << " " << c.minute;
  EXPECT_EQ(limit_in_force({}, 1, 0, true, 0), 1u) << "a general limit of 0 counts as 1";
  EXPECT_EQ(limit_in_force({}, 1, 0, false, 5), std::nullopt);
  LimitRule off = night;
  off.on = false;
  EXPECT_EQ(limit_in_force(std::vector<LimitRule>{off}, 5, 23 * 60, false, 0), std::nullopt);
}

TEST(Schedules, StartOnItsDaysStopOnAnyDay) {
  Schedule s;
  s.enabled = true;
  s.days = {false, true, false, false, false, false, false};
  EXPECT_EQ(schedule_step(s, 1, 2, 0, false), ScheduleStep::Start);
  EXPECT_EQ(schedule_step(s, 1, 2, 0, true), ScheduleStep::None);
  EXPECT_EQ(schedule_step(s, 2, 2, 0, false), ScheduleStep::None);
  EXPECT_EQ(schedule_step(s, 3, 7, 0, true), ScheduleStep::Stop);
  s.use_stop = false;
  EXPECT_EQ(schedule_step(s, 3, 7, 0, true), ScheduleStep::None);
  s.start = {25, 0};
  EXPECT_EQ(schedule_step(s, 1, 1, 0, false), ScheduleStep::None);
  s.enabled = false;
  s.start = {2, 0};
  EXPECT_EQ(schedule_step(s, 1, 2, 0, false), ScheduleStep::None);
}

TEST(Queues, IdsAndLookup) {
  std::vector<Queue> queues(3);
  queues[0].id = 1;
  queues[1].id = 5;
  queues[1].name = "b";
  queues[2].id = 5;
  EXPECT_EQ(next_queue_id(queues), 6u);
  EXPECT_EQ(next_queue_id({}), 1u);
  ASSERT_NE(find_queue(queues, 5), nullptr);
  EXPECT_EQ(find_queue(queues, 5)->name, "b");
  EXPECT_EQ(find_queue(queues, 0), nullptr);
  Queue made = make_queue(std::vector<Queue>{queues[0], queues[1]}, "Kuyruk {0}");
  EXPECT_EQ(made.id, 6u);
  EXPECT_EQ(made.name, "Kuyruk 7");
  EXPECT_EQ(made.parallel, 2u);
  EXPECT_EQ(made.schedule, Schedule{});
  EXPECT_EQ(made.end, EndAction::Nothing);
  EXPECT_EQ(make_queue({}, "Queue {0}").name, "Queue 2");
  // The highest possible id taken: never 0 (the main queue) nor a used one.
  std::vector<Queue> full(3);
  full[0].id = UINT32_MAX;
  full[1].id = 1;
  full[2].id = 3;
  EXPECT_EQ(next_queue_id(full), 2u);
  full[2].id = 2;
  EXPECT_EQ(next_queue_id(full), 3u);
}

TEST(SiteRules, FirstMatchingTrimmedPatternWins) {
  std::vector<SiteRule> rules{SiteRule{"  ", "skip", "", 0, "", ""}, SiteRule{" *.Example.com ", "first", "", 0, "", ""},
                              SiteRule{"dl.example.com", "second", "", 0, "/has/folder", ""}};
  const SiteRule* r = site_rule_for(rules, "https://user:pw@DL.example.com:8443/a?b");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->user_agent, "first");
  EXPECT_EQ(site_rule_for(rules, "https://example.com/"), nullptr);
  std::vector<Login> logins{Login{"ftp.x.org", "u", ""}};
  EXPECT_NE(login_for(logins, "ftp://FTP.X.ORG/f"), nullptr);
  EXPECT_EQ(login_for(logins, "ftp://x.org/f"), nullptr);
}

TEST(HostPatterns, Table) {
  struct {
    const char* pattern;
    const char* host;
    bool match;
  } const cases[] = {
      {"*.example.com", "a.example.com", true},  {"*.example.com", "example.com", false},
      {"Example.COM", "example.com", true},      {"example.com", "www.example.com", false},
      {"a*b*c", "axxbyyc", true},                {"a*b*c", "acb", false},
      {"a*bc*bc", "abc", false},                 {"*", "anything", true},
      {"**", "", true},                          {"dl*", "dl", true},
      {"İSTANBUL.example", "i̇stanbul.example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(host_matches_pattern(c.pattern, c.host), c.match) << c.pattern << " " << c.host;
}

TEST(Addresses, HostsAndTests) {
  EXPECT_EQ(url_host("https://User@Example.COM:8080/p?q#f"), "example.com");
  EXPECT_EQ(url_host("example.org/path"), "example.org");
  EXPECT_EQ(url_host("http://a.b?x=@c"), "a.b");
  // Logins and rules are chosen for the host the client connects to, whatever the
  // user information holds.
  for (const char* address : {"https://x@good.example:1@evil.example/f", "http://u:p@good.example@evil.example",
                              "https://good.example:443@evil.example:8443/", "http://[::1]:8080/a",
                              "http://EVIL.example?@good.example", "https://a@b@c@evil.example#@good.example"}) {
    auto url = http::parse_url(address);
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(url_host(address), url->host) << address;
  }
  // The FTP client reads its addresses the same way, or refuses them.
  for (const char* address : {"ftp://x@good.example:1@evil.example/f", "ftp://u:p@EVIL.example:2121/f?x",
                              "ftp://x@good.example#@evil.example/f"}) {
    auto url = parse_ftp_url(address);
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(url_host(address), lower_unicode(url->host)) << address;
  }
  EXPECT_FALSE(parse_ftp_url("ftp://x@good.example?@evil.example/f"));
  std::vector<Login> logins{Login{"good.example", "me", "secret"}};
  EXPECT_EQ(login_for(logins, "https://x@good.example:1@evil.example/f"), nullptr);
  std::vector<SiteRule> rules{SiteRule{"good.example", "ua", "", 0, "", ""}};
  EXPECT_EQ(site_rule_for(rules, "https://x@good.example:1@evil.example/f"), nullptr);
  struct {
    const char* text;
    bool url;
  } const cases[] = {
      {"http://a.bc", true},        {"http://a.b", false},        {"HTTP://example.com", false},
      {"FTPES://example.com", true}, {"https://a b.com/x", false}, {"https://a.com/x\xc2\xa0", false},
      {" https://a.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_url(c.text), c.url) << c.text;
}

}  // namespace
}  // namespace kvd::store
