#pragma once
// Texts of amounts, rates and remaining times (powers of 1024, units not translated),
// and the display texts of the time and speed number fields.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"  // format_size

namespace kvd {

// Empty below 1 byte per second.
std::string format_speed(double bytes_per_second);
// Empty when not a positive, finite time of at most 99 hours.
std::string format_eta(double seconds);

// A time-of-day field: at least two digits ("05").
std::string two_digit_formatter(double value);
// A speed field: its own text for 0, else the value and " KB/s".
class KbsFormatter {
 public:
  explicit KbsFormatter(std::string zero_text) : zero_(std::move(zero_text)) {}
  std::string operator()(double value) const;

 private:
  std::string zero_;
};
inline KbsFormatter kbs_formatter(std::string zero_text) { return KbsFormatter(std::move(zero_text)); }

}  // namespace kvd
