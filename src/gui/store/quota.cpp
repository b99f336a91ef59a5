/*
 * Turns the growing byte counters of running downloads into two tallies, one per minute and one
 * per day, and answers how much of a quota is used. count_bytes feeds both tallies from the
 * difference to the counter it saw last, so it has to be called regularly while downloads run.
 * used sums the minute log, which prune shortens from the front, and month_total sums the days.
 * Sums saturate instead of wrapping. Loading and saving go through the JSON codecs at the end, and
 * the last seen counters are not part of what is stored.
 */
#include "gui/store/quota.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "gui/store/data_file.h"

namespace kvd::store {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests against kMax - b because a + b itself could already have wrapped to a small number.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

// An id missing from one call is forgotten at its end, so if it comes back its whole counter
// counts as fresh.
void Quota::count_bytes(std::span<const RunningCount> running, std::uint64_t minute, std::uint32_t day_key) {
  for (const auto& job : running) {
    std::uint64_t fresh = 0;
    auto it = last_counts.find(job.id);
    if (it == last_counts.end()) {
      fresh = job.received;
      last_counts.emplace(job.id, job.received);
    } else {
      // A counter that fell adds nothing but becomes the new base: readings of 100, 250, 40 and 90
      // add 100, 150, 0 and 50.
      if (job.received > it->second) fresh = job.received - it->second;
      it->second = job.received;
    }
    if (fresh == 0) continue;
    // Only the last entry is compared, so minutes must not go backwards between calls, or the log
    // loses the order prune relies on.
    if (!log.empty() && log.back().first == minute)
      log.back().second = add_saturating(log.back().second, fresh);
    else
      log.emplace_back(minute, fresh);
    auto& today = days[day_key];
    today = add_saturating(today, fresh);
    while (days.size() > 400) days.erase(days.begin());
  }
  std::erase_if(last_counts, [&](const auto& entry) {
    return std::none_of(running.begin(), running.end(), [&](const RunningCount& r) { return r.id == entry.first; });
  });
}

void Quota::prune(std::uint64_t minute, std::uint32_t hours) {
  // At least a day is kept even for a shorter period. With 5 hours at minute 10000 the span is
  // 1440 and entries before minute 8560 go.
  std::uint64_t span = std::uint64_t{std::max<std::uint32_t>(hours, 24)} * 60;
  std::uint64_t cutoff = minute > span ? minute - span : 0;
  while (!log.empty() && log.front().first < cutoff) log.pop_front();
}

QuotaUse Quota::used(std::uint64_t minute, std::uint32_t hours, std::uint64_t limit) const {
  std::uint64_t period = std::uint64_t{std::max<std::uint32_t>(hours, 1)} * 60;
  // Near minute 0 the start is clamped, since the unsigned subtraction would wrap and exclude
  // everything.
  std::uint64_t since = minute > period ? minute - period : 0;
  std::uint64_t total = 0;
  for (const auto& [m, bytes] : log)
    if (m >= since) total = add_saturating(total, bytes);
  // A limit of 0 would be reached with no bytes at all; quota_limit_bytes gives at least 1 MiB.
  return {total, total >= limit};
}

const json::Record<Quota>& Quota::json_record() {
  static const auto r = json::Record<Quota>("Quota")
                            .field("log", &Quota::log, json::required)
                            .field("days", &Quota::days)
                            .field("held", &Quota::held_ids, json::omit_empty);
  return r;
}

std::uint64_t quota_limit_bytes(std::uint64_t quota_mb) {
  std::uint64_t mb = std::max<std::uint64_t>(quota_mb, 1);
  // Above kMax >> 20 the shift would lose high bits, so the limit becomes the largest number
  // instead.
  return mb > (kMax >> 20) ? kMax : mb << 20;
}

std::uint64_t month_total(const DayTotals& days, std::uint32_t day_key) {
  // Integer division drops the day: 20240315 gives 20240300, and the loop runs up to 20240399.
  std::uint32_t first = day_key / 100 * 100;
  std::uint64_t total = 0;
  for (auto it = days.lower_bound(first); it != days.end() && it->first <= first + 99; ++it)
    total = add_saturating(total, it->second);
  return total;
}

std::uint64_t minute_at(std::time_t t) { return t <= 0 ? 0 : static_cast<std::uint64_t>(t) / 60; }

std::uint32_t day_key_at(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 is 2024 * 10000 + 3 * 100 + 5 =
  // 20240305.
  return static_cast<std::uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
}

Quota load_quota(const std::filesystem::path& data_folder) {
  Quota q = load_data_file<Quota>(data_folder, kQuotaFile).value_or(Quota{});
  q.last_counts.clear();
  return q;
}

bool save_quota(const std::filesystem::path& data_folder, const Quota& q) {
  return save_data_file(data_folder, kQuotaFile, data_file_text(q));
}

}  // namespace kvd::store

namespace kvd::json {

Checked Codec<kvd::store::DayTotals>::read(Reader& r, kvd::store::DayTotals& out) {
  auto open = r.begin("a map", Reader::Objects);
  if (!open) return std::unexpected(open.error());
  out.clear();
  Reader::Cursor cur;
  auto members = [&]() -> Checked {
    for (;;) {
      auto key = r.next_key(cur);
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      // A day key is a number written plainly: digits only, no leading zero.
      const std::string& k = **key;
      std::uint32_t day = 0;
      auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), day);
      // One number has one spelling: "0" passes, "007" does not, and a value beyond 32 bits fails
      // through ec.
      if (k.empty() || ec != std::errc() || end != k.data() + k.size() || (k.size() > 1 && k[0] == '0') || k[0] == '-')
        return std::unexpected(Reader::custom("invalid day key `" + k + "`"));
      if (auto st = r.colon(); !st) return st;
      auto bytes = r.unsigned_int(std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!bytes) return std::unexpected(bytes.error());
      // If a day occurs twice, the later value wins.
      out[day] = *bytes;
    }
  };
  return r.finish('{', members());
}

Checked Codec<std::set<std::uint64_t>>::read(Reader& r, std::set<std::uint64_t>& out) {
  std::vector<std::uint64_t> ids;
  if (auto st = Codec<std::vector<std::uint64_t>>::read(r, ids); !st) return st;
  // Repeated ids collapse here, and `out` is left alone when the list fails to read.
  out = std::set<std::uint64_t>(ids.begin(), ids.end());
  return {};
}

void Codec<std::set<std::uint64_t>>::write(Writer& w, const std::set<std::uint64_t>& v) {
  Codec<std::vector<std::uint64_t>>::write(w, std::vector<std::uint64_t>(v.begin(), v.end()));
}

void Codec<kvd::store::DayTotals>::write(Writer& w, const kvd::store::DayTotals& v) {
  w.begin_object();
  for (const auto& [day, bytes] : v) {
    w.key(std::to_string(day));
    w.unsigned_int(bytes);
  }
  w.end_object();
}

}  // namespace kvd::json
