#pragma once
// Text rules shared by the sign-in and proxy code: ASCII case, trimming, and the
// Unicode white space that separates the site list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvd::authtext {

bool iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
// Spaces, tabs, CR and LF at both ends.
std::string_view trim_ascii(std::string_view s);
// Pieces of `s` between runs of Unicode white space (UTF-8); none when `s` is blank.
std::vector<std::string_view> split_unicode_space(std::string_view s);
// Well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// Plain digits (of `base`: 10, or 16 in either letter case) with one optional leading
// "+"; false for anything else and on overflow.
bool parse_unsigned(std::string_view s, unsigned base, std::uint64_t& out);
inline bool parse_decimal(std::string_view s, std::uint64_t& out) { return parse_unsigned(s, 10, out); }

}  // namespace kvd::authtext
