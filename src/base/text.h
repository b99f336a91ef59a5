#pragma once
// Text helpers for every folder: ASCII letter case for protocol words, UTF-8 in
// and out, the Unicode white space and lower-casing rules, and plain numbers.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `lower_prefix` is written in small letters.
constexpr bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  return true;
}

// Decodes UTF-8; every invalid or cut-off sequence becomes one U+FFFD (the
// largest valid-looking start of a sequence counts as one), so any bytes decode.
std::u32string utf8_to_code_points(std::string_view bytes);
// The code point that starts at `pos` (which must lie inside the text), moving
// `pos` past it; an invalid sequence is one U+FFFD, as above.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 form of one code point; surrogates and values past
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

std::string code_points_to_utf8(std::u32string_view text);

// The same bytes when they are valid UTF-8, else the text with every invalid
// sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at both ends, or at its end only.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_end_unicode_space(std::string_view text);

bool iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
// Spaces, tabs, CR and LF at both ends.
std::string_view trim_ascii(std::string_view s);
// Well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// Plain digits (of `base`: 10, or 16 in either letter case) with one optional leading
// "+"; false for anything else and on overflow.
bool parse_unsigned(std::string_view s, unsigned base, std::uint64_t& out);
inline bool parse_decimal(std::string_view s, std::uint64_t& out) { return parse_unsigned(s, 10, out); }

// Full Unicode lower-case mapping (a final capital sigma becomes the final sigma).
std::string lower_unicode(std::string_view text);

// The first `n` code points of UTF-8 text (invalid sequences count as one each).
std::string_view first_code_points(std::string_view text, std::size_t n);

// Outside input quoted in a reply or message: valid UTF-8 (see utf8_lossy), at most
// kEchoCodePoints code points, "…" where it was cut.
inline constexpr std::size_t kEchoCodePoints = 200;
std::string echo_text(std::string_view outside);

// An amount in powers of 1024: "512 B", "1.50 KB", "250 MB" (two decimals below 100,
// none from 100 on, at most TB).
std::string format_size(std::uint64_t bytes);
// The pieces between line feeds, empty ones included ("a\n" gives "a" and "").
std::vector<std::string_view> split_lines(std::string_view text);

// Splits at runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// A placeholder as written in the text ("{0}", "{adres}") and what it becomes.
struct Placeholder {
  std::string_view key;
  std::string_view value;
};
// Every placeholder of `text` replaced in one pass, left to right: a value that
// holds a placeholder (a file named "{adres}", a project named "Site {1}") is
// never filled again.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values);
inline std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> values) {
  return fill_placeholders(text, std::span<const Placeholder>(values.begin(), values.size()));
}

}  // namespace kvd
