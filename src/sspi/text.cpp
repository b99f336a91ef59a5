/*
 * Byte-wise string helpers that don't depend on the locale. Case folding touches A to Z only, so
 * other bytes compare as they are. Trimming and splitting copy nothing: the views they return
 * point into the caller's text and must not outlive it.
 */
#include "sspi/text.h"

#include <cstdint>

namespace kvd::authtext {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the white-space character at the start of `s`, 0 when there is none.
std::size_t space_length(std::string_view s) {
  // Reading past the end gives 0, which matches none of the tests below, so a character cut short
  // at the end of the text counts as ordinary text.
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    if (std::size_t n = space_length(s.substr(i))) {
      // The test drops empty pieces, so two spaces in a row or a leading space add nothing to the
      // list.
      if (i > start) out.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      // One byte at a time is enough: UTF-8 continuation bytes (0x80 to 0xBF) match none of the
      // first bytes that space_length tests.
      ++i;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 14, so 3 bytes. A stray continuation byte gives
    // 0 and is refused.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the lead byte's value bits: 0x1f for n = 2, 0x0f for 3, 0x07 for 4.
    std::uint32_t cp = n == 1 ? c : c & (0x7fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3fu);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n;
  }
  return true;
}

bool parse_unsigned(std::string_view s, unsigned base, std::uint64_t& out) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d = c >= '0' && c <= '9'                ? static_cast<unsigned>(c - '0')
                 : base == 16 && c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                 : base == 16 && c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                      : base;
    // A non-digit was mapped to base and fails here. The division tests for overflow before it can
    // happen: in base 10, 1844674407370955161 may be followed by 5 but not by 6. On failure out
    // keeps its old value.
    if (d >= base || v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

}  // namespace kvd::authtext
