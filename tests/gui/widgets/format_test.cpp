/*
 * Checks the exact text the formatters give for sizes, speeds, remaining times and number fields.
 * Three of the tests walk a table of inputs and wanted strings, and a mismatch prints the input
 * with it. The rows sit on both sides of the points where the unit, the decimals or the rounding
 * change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/widgets/format.h"

namespace kvd {
namespace {

TEST(FormatSize, UnitsAndDecimals) {
  // The ull makes the whole product 64 bits wide; 2^40 would overflow an int.
  const std::uint64_t tb = 1024ull * 1024 * 1024 * 1024;
  for (const auto& [bytes, want] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "0 B"},
           {1023, "1023 B"},
           {1024, "1.00 KB"},
           {1536, "1.50 KB"},
           {102399, "100.00 KB"},  // 99.999 is below 100: two decimals, rounded up
           {102400, "100 KB"},
           {1048575, "1024 KB"},  // 1023.999 is not yet 1024
           {1048576, "1.00 MB"},
           {150000, "146 KB"},
           {2048 * tb, "2048 TB"},
           {std::numeric_limits<std::uint64_t>::max(), "16777216 TB"}}) {
    EXPECT_EQ(format_size(bytes), want) << bytes;
  }
}

TEST(FormatSpeed, EmptyBelowOneByte) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Below 1 KB/s the fraction is cut, not rounded: 1023.9 stays 1023. NaN gets a text, unlike
  // rates under 1, and 1e30, far beyond 64 bits, ends at the same number as the largest size.
  for (const auto& [rate, want] : std::vector<std::pair<double, std::string>>{{0.5, ""},
                                                                             {-3, ""},
                                                                             {1.0, "1 B/s"},
                                                                             {1023.9, "1023 B/s"},
                                                                             {1024, "1.00 KB/s"},
                                                                             {150000, "146 KB/s"},
                                                                             {2500000, "2.38 MB/s"},
                                                                             {nan, "0 B/s"},
                                                                             {1e30, "16777216 TB/s"}}) {
    EXPECT_EQ(format_speed(rate), want) << rate;
  }
}

TEST(FormatEta, MinutesThenHours) {
  const double inf = std::numeric_limits<double>::infinity();
  // Seconds are rounded before they are split, so 59.5 gives 1:00 and not 0:60. The upper limit
  // applies to the unrounded value: 356400.1 would round to 99:00:00 but gives nothing.
  for (const auto& [s, want] : std::vector<std::pair<double, std::string>>{
           {0, ""},        {-5, ""},          {0.4, "0:00"},         {0.5, "0:01"},
           {59.4, "0:59"}, {59.5, "1:00"},    {3599.4, "59:59"},     {3599.5, "1:00:00"},
           {12 * 3600 + 34 * 60 + 56, "12:34:56"},                   {356400, "99:00:00"},
           {356400.1, ""}, {inf, ""},         {std::nan(""), ""}}) {
    EXPECT_EQ(format_eta(s), want) << s;
  }
}

TEST(FieldFormatters, TwoDigitsAndKilobytes) {
  EXPECT_EQ(two_digit_formatter(0), "00");
  EXPECT_EQ(two_digit_formatter(7), "07");
  EXPECT_EQ(two_digit_formatter(23), "23");
  // The argument is the text for zero; 2048 stays in KB/s.
  auto kbs = kbs_formatter("unlimited");
  EXPECT_EQ(kbs(0), "unlimited");
  EXPECT_EQ(kbs(512), "512 KB/s");
  EXPECT_EQ(kbs(2048), "2048 KB/s");
  EXPECT_EQ(kbs(1.5), "1.5 KB/s");
}

}  // namespace
}  // namespace kvd
