#pragma once
// What the build stamps into the program besides its version: the short commit
// hash and the build date, as crash reports, feedback and the About window show them.
#include <string_view>

namespace kvd::crash {

// Seven lower-case hexadecimal digits.
std::string_view build_git();
// Day.month.year, two, two and four digits.
std::string_view build_date();

}  // namespace kvd::crash
