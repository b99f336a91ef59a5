/*
 * Turns numbers into display texts for speeds, remaining times and number fields. Speeds and times
 * outside the range worth showing give an empty text, so callers need no separate check.
 */
#include "gui/widgets/format.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace kvd {
namespace {

__attribute__((format(printf, 1, 2))) std::string printf_text(const char* fmt, ...) {
  char buf[64];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

}  // namespace

std::string format_speed(double rate) {
  if (rate < 1.0) return {};
  std::uint64_t whole = 0;
  // NaN gets past the first test, since comparisons with it are false, and is shown as 0.
  // Converting it, or a rate of 2^64 or more, to an integer would be undefined.
  if (!std::isnan(rate)) {
    whole = rate >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(rate);
  }
  return format_size(whole) + "/s";
}

std::string format_eta(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 356400.0) return {};
  // Rounded before it is split, so 59.6 becomes 60 and shows "1:00", not "0:60"; 3725 shows
  // "1:02:05".
  auto s = static_cast<std::uint64_t>(std::floor(seconds + 0.5));
  using ull = unsigned long long;
  if (s < 3600) return printf_text("%llu:%02llu", ull{s / 60}, ull{s % 60});
  return printf_text("%llu:%02llu:%02llu", ull{s / 3600}, ull{s / 60 % 60}, ull{s % 60});
}

std::string two_digit_formatter(double value) { return printf_text("%02lld", static_cast<long long>(value)); }

std::string KbsFormatter::operator()(double value) const {
  if (value == 0) return zero_;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf) + " KB/s";
}

}  // namespace kvd
