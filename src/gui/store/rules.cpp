/*
 * Makes the decisions that follow from the user's settings and maps those settings to JSON. The
 * decision functions keep no state: the caller passes the lists and the local time in, and gets
 * back a value or a pointer into its own list. Where several entries could apply, the first in
 * list order wins, so the order of rules and logins matters. Returned pointers are good only as
 * long as the caller's list is not changed.
 */
#include "gui/store/rules.h"

#include <algorithm>

#include "base/text.h"
#include "gui/store/web.h"

namespace kvd::store {

namespace {

// The names in these three lists stand in the order of their enumerators, one for each.
constexpr std::array<std::string_view, 3> kDupNames{"Number", "Overwrite", "ShowExisting"};
constexpr std::array<std::string_view, 5> kEndNames{"Nothing", "Exit", "Sleep", "Hibernate", "Shutdown"};
constexpr std::array<std::string_view, 4> kProxyNames{"None", "System", "Manual", "Pac"};

template <class R>
const R* first_for_host(std::span<const R> items, std::string_view address) {
  std::string host = url_host(address);
  for (const auto& r : items) {
    // A blank pattern is passed over, so an entry whose site is not filled in yet applies to no
    // host.
    std::string_view pattern = trim_unicode_space(r.site);
    if (!pattern.empty() && host_matches_pattern(pattern, host)) return &r;
  }
  return nullptr;
}

}  // namespace

// Only the type of the argument counts: it picks the overload, and its value is ignored.
std::span<const std::string_view> json_names(DupPolicy) { return kDupNames; }
std::span<const std::string_view> json_names(EndAction) { return kEndNames; }
std::span<const std::string_view> json_names(ProxyMode) { return kProxyNames; }

// The JSON names are given apart from the members here and in the records below, so renaming a
// member leaves the file format as it is.
const json::Record<Schedule>& Schedule::json_record() {
  static const auto r = json::Record<Schedule>("Schedule")
                            .field("enabled", &Schedule::enabled)
                            .field("start", &Schedule::start)
                            .field("use_stop", &Schedule::use_stop)
                            .field("stop", &Schedule::stop)
                            .field("days", &Schedule::days);
  return r;
}

const json::Record<Queue>& Queue::json_record() {
  static const auto r = json::Record<Queue>("Queue")
                            .field("id", &Queue::id)
                            .field("name", &Queue::name)
                            .field("parallel", &Queue::parallel)
                            .field("schedule", &Queue::schedule)
                            .field("end", &Queue::end);
  return r;
}

const json::Record<LimitRule>& LimitRule::json_record() {
  static const auto r = json::Record<LimitRule>("LimitRule")
                            .field("on", &LimitRule::on)
                            .field("days", &LimitRule::days)
                            .field("from", &LimitRule::from)
                            .field("to", &LimitRule::to)
                            .field("kbs", &LimitRule::kbs);
  return r;
}

const json::Record<SiteRule>& SiteRule::json_record() {
  static const auto r = json::Record<SiteRule>("SiteRule")
                            .field("site", &SiteRule::site)
                            .field("user_agent", &SiteRule::user_agent)
                            .field("referer", &SiteRule::referer)
                            .field("speed_kb", &SiteRule::speed_kb)
                            .field("folder", &SiteRule::folder)
                            .field("referer_sealed", &SiteRule::referer_sealed, json::omit_empty | json::object_only);
  return r;
}

const json::Record<Login>& Login::json_record() {
  static const auto r = json::Record<Login>("Login")
                            .field("site", &Login::site)
                            .field("user", &Login::user)
                            .field("pass", &Login::pass);
  return r;
}

// Compares for the exact minute, so it must be asked in every minute; a start or stop that was
// missed is not made up for. `running` keeps a second call in the same minute from starting the
// queue again.
ScheduleStep schedule_step(const Schedule& s, int weekday, int hour, int minute, bool running) {
  if (!s.enabled) return ScheduleStep::None;
  auto at = [&](const TimeOfDay& t) { return t[0] == hour && t[1] == minute; };
  if (weekday >= 0 && weekday < 7 && s.days[static_cast<std::size_t>(weekday)] && at(s.start) && !running)
    return ScheduleStep::Start;
  // The weekday is not asked here: a queue started on Saturday at 23:00 still stops on Sunday at
  // 7:00 when only Saturday is ticked.
  if (s.use_stop && at(s.stop) && running) return ScheduleStep::Stop;
  return ScheduleStep::None;
}

const Queue* find_queue(std::span<const Queue> queues, std::uint32_t id) {
  for (const auto& q : queues)
    if (q.id == id) return &q;
  return nullptr;
}

std::uint32_t next_queue_id(std::span<const Queue> queues) {
  std::uint32_t top = 0;
  for (const auto& q : queues) top = std::max(top, q.id);
  // Ids 1 and 4 give 5, so a gap is not filled while there is room above.
  if (top < UINT32_MAX) return top + 1;
  // The highest id is taken: 0 belongs to the main queue, so the lowest free id from 1.
  std::vector<std::uint32_t> used;
  used.reserve(queues.size());
  for (const auto& q : queues) used.push_back(q.id);
  std::ranges::sort(used);
  std::uint32_t id = 1;
  // With 1, 1, 2 and the largest number, id goes to 2, skips the repeated 1, goes to 3 and stops
  // at the gap. Sorting first is what makes this single pass enough.
  for (std::uint32_t u : used) {
    if (u > id) break;
    if (u == id) ++id;
  }
  return id;
}

Queue make_queue(std::span<const Queue> queues, std::string_view name_template) {
  Queue q;
  q.id = next_queue_id(queues);
  // The sum is made in 64 bits so that the largest id does not wrap to 0. The first user queue has
  // id 1 and is shown as number 2.
  q.name = fill_placeholders(name_template, {{"{0}", std::to_string(std::uint64_t{q.id} + 1)}});
  q.parallel = 2;
  return q;
}

// `weekday` must be 0 to 6, Sunday being 0, because it indexes the days unchecked.
std::optional<std::uint64_t> limit_in_force(std::span<const LimitRule> rules, int weekday, int minute_of_day,
                                            bool limit_on, std::uint64_t limit_kbs) {
  auto d = static_cast<std::size_t>(weekday);
  std::size_t previous = d == 0 ? 6 : d - 1;
  for (const auto& r : rules) {
    if (!r.on) continue;
    int a = r.from[0] * 60 + r.from[1];
    int b = r.to[0] * 60 + r.to[1];
    // The end minute is outside the range, and equal times mean the whole day. A range past
    // midnight belongs to the day it begins on: for Monday 22:00 to 06:00, Tuesday 05:00 matches
    // through `previous` (300 < 360), while Tuesday 23:00 does not.
    bool match = a < b    ? r.days[d] && a <= minute_of_day && minute_of_day < b
                 : a == b ? r.days[d]
                          : (r.days[d] && minute_of_day >= a) || (r.days[previous] && minute_of_day < b);
    // The first match ends the search even with 0, so a rule can lift the general limit for its
    // hours.
    if (match) return r.kbs == 0 ? std::nullopt : std::optional<std::uint64_t>(r.kbs);
  }
  if (!limit_on) return std::nullopt;
  // A general limit of 0 that is switched on becomes 1 KB/s, as an empty result would mean
  // unlimited.
  return std::max<std::uint64_t>(limit_kbs, 1);
}

const SiteRule* site_rule_for(std::span<const SiteRule> rules, std::string_view address) {
  return first_for_host(rules, address);
}

const Login* login_for(std::span<const Login> logins, std::string_view address) {
  return first_for_host(logins, address);
}

}  // namespace kvd::store
