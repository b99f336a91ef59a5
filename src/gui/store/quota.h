#pragma once
// Received bytes per UTC minute (for the download quota) and per local day (for the
// status bar), kept in kota.json.
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "base/json.h"

namespace kvd::store {

// Day keys read yyyymmdd; totals are bytes.
using DayTotals = std::map<std::uint32_t, std::uint64_t>;

// One running download: its id and its job's received-bytes counter.
struct RunningCount {
  std::uint64_t id = 0;
  std::uint64_t received = 0;
};

// The bytes received within the quota period, and whether they reach the limit.
struct QuotaUse {
  std::uint64_t bytes = 0;
  bool reached = false;
  explicit operator bool() const { return reached; }
  friend bool operator==(const QuotaUse&, const QuotaUse&) = default;
};

struct Quota {
  std::deque<std::pair<std::uint64_t, std::uint64_t>> log;  // (UTC minute, bytes), oldest first
  DayTotals days;
  std::map<std::uint64_t, std::uint64_t> last_counts;  // not stored
  // Parked by the quota; stored, so a restart leaves them waiting for it, not stranded.
  std::set<std::uint64_t> held_ids;

  void count_bytes(std::span<const RunningCount> running, std::uint64_t minute, std::uint32_t day_key);
  void prune(std::uint64_t minute, std::uint32_t hours);
  QuotaUse used(std::uint64_t minute, std::uint32_t hours, std::uint64_t limit) const;

  static const json::Record<Quota>& json_record();
};

// The limit of the setting: max(quota_mb, 1) MiB.
std::uint64_t quota_limit_bytes(std::uint64_t quota_mb);

// The day totals of the month of `day_key` (keys yyyymm00 to yyyymm99), saturating.
std::uint64_t month_total(const DayTotals& days, std::uint32_t day_key);

// Whole UTC minutes since 1970 (0 before), and the local date as yyyymmdd.
std::uint64_t minute_at(std::time_t t);
std::uint32_t day_key_at(std::time_t t);

Quota load_quota(const std::filesystem::path& data_folder);
bool save_quota(const std::filesystem::path& data_folder, const Quota& q);

}  // namespace kvd::store

namespace kvd::json {

// Day totals: an object whose names are the day keys in decimal.
template <>
struct Codec<kvd::store::DayTotals> {
  static Checked read(Reader& r, kvd::store::DayTotals& out);
  static void write(Writer& w, const kvd::store::DayTotals& v);
};

// The parked downloads: their ids as a list.
template <>
struct Codec<std::set<std::uint64_t>> {
  static Checked read(Reader& r, std::set<std::uint64_t>& out);
  static void write(Writer& w, const std::set<std::uint64_t>& v);
};

}  // namespace kvd::json
