#pragma once
// The records nested in the settings: queues, schedules, speed-limit rules, site
// rules and logins, with the choice lists, and the pure decisions made from them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kvd::store {

// Hour, then minute. Read as they stand: an hour of 25 never fires.
using TimeOfDay = std::array<std::uint8_t, 2>;
// Sunday first.
using Weekdays = std::array<bool, 7>;

enum class DupPolicy { Number, Overwrite, ShowExisting };
enum class EndAction { Nothing, Exit, Sleep, Hibernate, Shutdown };
enum class ProxyMode { None, System, Manual, Pac };

std::span<const std::string_view> json_names(DupPolicy);
std::span<const std::string_view> json_names(EndAction);
std::span<const std::string_view> json_names(ProxyMode);

struct Schedule {
  bool enabled = false;
  TimeOfDay start{2, 0};
  bool use_stop = true;
  TimeOfDay stop{7, 0};
  Weekdays days{true, true, true, true, true, true, true};
  static const json::Record<Schedule>& json_record();
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct Queue {
  std::uint32_t id = 0;
  std::string name;
  std::uint64_t parallel = 0;  // 0 counts as 1
  Schedule schedule;
  EndAction end = EndAction::Nothing;
  static const json::Record<Queue>& json_record();
  friend bool operator==(const Queue&, const Queue&) = default;
};

struct LimitRule {
  bool on = true;
  Weekdays days{false, true, true, true, true, true, false};
  TimeOfDay from{9, 0};
  TimeOfDay to{18, 0};
  std::uint64_t kbs = 512;  // 0 = unlimited
  static const json::Record<LimitRule>& json_record();
  friend bool operator==(const LimitRule&, const LimitRule&) = default;
};

struct SiteRule {
  std::string site;
  std::string user_agent;
  std::string referer;
  std::uint64_t speed_kb = 0;
  std::string folder;
  // The referrer's password as the file gave it, while no box has opened it (sealed.h).
  std::string referer_sealed;
  static const json::Record<SiteRule>& json_record();
  friend bool operator==(const SiteRule&, const SiteRule&) = default;
};

struct Login {
  std::string site;
  std::string user;
  std::string pass;  // the protected form; empty = no password
  static const json::Record<Login>& json_record();
  friend bool operator==(const Login&, const Login&) = default;
};

// What a queue's schedule does in one local minute.
enum class ScheduleStep { None, Start, Stop };
ScheduleStep schedule_step(const Schedule& s, int weekday, int hour, int minute, bool running);

// The queue with this id, or nothing (the main queue's settings stand in).
const Queue* find_queue(std::span<const Queue> queues, std::uint32_t id);
// 1 more than the highest id, 1 for none; when the highest is the largest number, the
// lowest free id above 0.
std::uint32_t next_queue_id(std::span<const Queue> queues);

// A new user queue: the next id, the translated name template with {0} replaced by the
// id plus 1, two downloads at a time, the schedule defaults.
Queue make_queue(std::span<const Queue> queues, std::string_view name_template);

// The speed limit in KB/s at local weekday d and minute of day t: the first matching
// rule's, else the general one; nothing means unlimited.
std::optional<std::uint64_t> limit_in_force(std::span<const LimitRule> rules, int weekday, int minute_of_day,
                                            bool limit_on, std::uint64_t limit_kbs);

// The first rule or login whose trimmed site pattern matches the address's host.
const SiteRule* site_rule_for(std::span<const SiteRule> rules, std::string_view address);
const Login* login_for(std::span<const Login> logins, std::string_view address);

}  // namespace kvd::store
