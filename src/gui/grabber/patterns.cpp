/*
 * Expands the first bracketed range of an address into a list, repeating the text before and after
 * the brackets unchanged around each value. The two ends are tried as decimal numbers first; if
 * either is not one, both must be single ASCII letters. A malformed range comes back as an error,
 * while one longer than kMaxPatternUrls is cut at the limit without an error.
 */
#include "gui/grabber/patterns.h"

#include <cstdint>
#include <optional>

#include "base/text.h"

namespace kvd::grabber {
namespace {

// These messages are the window's own fixed texts, not translated.
Result<std::vector<std::string>> fault(const char* message) { return fail(Error::message(message)); }

bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Digits with one optional "+", at most the largest 64-bit value.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (!parse_decimal(text, value)) return std::nullopt;
  return value;
}

}  // namespace

Result<std::vector<std::string>> expand_url_pattern(std::string_view text) {
  const std::string_view pattern = trim_unicode_space(text);
  const auto open = pattern.find('[');
  const auto close = pattern.find(']');
  // A lone bracket does not make a range: "a[1" comes back trimmed, as a list of one.
  if (open == std::string_view::npos || close == std::string_view::npos) return std::vector<std::string>{std::string(pattern)};
  // Both searches take the first occurrence, so "a]b[1-3]" is refused here. The check also keeps
  // close - open - 1 from wrapping below.
  if (close < open) return fault("desen hatali");
  const std::string_view prefix = pattern.substr(0, open);
  const std::string_view range = pattern.substr(open + 1, close - open - 1);
  const std::string_view suffix = pattern.substr(close + 1);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return fault("aralik a-b biciminde olmali");
  const std::string_view first = trim_unicode_space(range.substr(0, dash));
  const std::string_view last = trim_unicode_space(range.substr(dash + 1));

  std::vector<std::string> out;
  const auto a = number(first), b = number(last);
  if (a && b) {
    if (*b < *a) return fault("aralik ters");
    // A leading zero asks for at least as many digits as the start has.
    const std::size_t digits = first.size() >= 2 && first.front() == '0' ? std::min<std::size_t>(first.size(), 65535) : 0;
    for (std::uint64_t n = *a; out.size() < kMaxPatternUrls; ++n) {
      std::string value = std::to_string(n);
      // For "[008-12]" digits is 3, so 8 becomes "008" and 12 becomes "012". Longer values are
      // left as they are.
      if (value.size() < digits) value.insert(0, digits - value.size(), '0');
      out.push_back(std::string(prefix) + value + std::string(suffix));
      if (n == *b) break;  // also ends at the largest value without wrapping
    }
    return out;
  }
  // Counted in code points, so a letter of several UTF-8 bytes passes the length test and gets the
  // letter-range message instead.
  const std::u32string s = utf8_to_code_points(first), e = utf8_to_code_points(last);
  if (s.size() != 1 || e.size() != 1) return fault("aralik sayi ya da tek harf olmali");
  if (!ascii_letter(s[0]) || !ascii_letter(e[0]) || e[0] < s[0]) return fault("harf araligi hatali");
  for (char c = static_cast<char>(s[0]); out.size() < kMaxPatternUrls; ++c) {
    out.push_back(std::string(prefix) + c + std::string(suffix));
    if (c == static_cast<char>(e[0])) break;
  }
  return out;
}

}  // namespace kvd::grabber
