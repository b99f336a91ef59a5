/*
 * Decodes, writes, trims, splits and compares text held as bytes. Reading UTF-8 goes through
 * decode_one, save in lower_unicode, which hands non-ASCII text to ICU. decode_one moves the
 * position past at least one byte, valid or not, so the loops built on it end for any input.
 * Functions that return a string_view point into the caller's text, which must outlive the result.
 * No state is kept between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kvd {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Length of the sequence a lead byte opens and the range its second byte must
// fall in; the later bytes are always 80..BF. Zero length: no lead byte.
struct Lead {
  int length;
  unsigned char lo, hi;
};

// 80..C1 and F5..FF fall through to length zero: continuation bytes, leads of overlong forms, and
// values past the Unicode range. ED must be tested before the E1..EF range that contains it, or
// surrogates would be let in.
Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
  return {0, 0, 0};
}

// Decodes one sequence at `pos`; `ok` false means the consumed bytes are one
// invalid sequence.
char32_t decode_one(std::string_view s, std::size_t& pos, bool& ok) {
  auto b = static_cast<unsigned char>(s[pos]);
  Lead lead = lead_of(b);
  if (lead.length == 1) {
    ++pos;
    ok = true;
    return b;
  }
  if (lead.length == 0) {
    ++pos;
    ok = false;
    return REPLACEMENT;
  }
  // The mask keeps the lead byte's payload bits, and each later byte adds six more. For E2 82 AC
  // the length is 3 and the mask 0F, so cp goes from 2 to 82 and then to 20AC, the euro sign.
  char32_t cp = b & (0xFF >> (lead.length + 1));
  std::size_t i = pos + 1;
  for (int k = 1; k < lead.length; ++k, ++i) {
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    unsigned char lo = k == 1 ? lead.lo : 0x80;
    unsigned char hi = k == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
    if (k == lead.length - 1) {
      pos = i + 1;
      ok = true;
      return cp;
    }
  }
  // The byte that broke the sequence is not consumed, as it may start a character of its own: E2
  // 82 41 gives one U+FFFD for the first two bytes, and the next call reads "A".
  pos = i;  // the maximal valid start counts as one invalid sequence
  ok = false;
  return REPLACEMENT;
}

}  // namespace

char32_t next_code_point(std::string_view bytes, std::size_t& pos) {
  bool ok = false;
  return decode_one(bytes, pos, ok);
}

std::u32string utf8_to_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  bool ok = false;
  while (pos < bytes.size()) out.push_back(decode_one(bytes, pos, ok));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replacing these values first keeps the output valid UTF-8 whatever the caller passes, and
  // leaves four bytes enough for the last branch.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string code_points_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    bool ok = false;
    char32_t cp = decode_one(bytes, pos, ok);
    // ok, not cp, tells the cases apart, since a U+FFFD properly encoded in the input is a valid
    // character too.
    if (ok)
      out.append(bytes.substr(start, pos - start));
    else
      append_utf8(out, cp);
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  // The White_Space list of the Unicode Character Database; it has not changed
  // since Unicode 6.3, so a table beats pulling in a property library.
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

struct Span {
  std::size_t begin, end;
};

// Byte span from the first to the end of the last character that is not white space.
Span non_space_span(std::string_view s) {
  // Blank or empty text leaves begin at s.size(), which trim_end_unicode_space uses as its sign
  // that nothing was found. Invalid bytes decode to U+FFFD, which is no white space, so they are
  // kept as text.
  Span span{s.size(), s.size()};
  bool seen = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    bool ok = false;
    if (is_unicode_space(decode_one(s, pos, ok))) continue;
    if (!seen) span.begin = start;
    seen = true;
    span.end = pos;
  }
  return span;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  Span span = non_space_span(text);
  return text.substr(span.begin, span.end - span.begin);
}

std::string_view trim_end_unicode_space(std::string_view text) {
  Span span = non_space_span(text);
  // For blank text span.end is the full size as well, so without this test the white space would
  // come back untrimmed.
  return text.substr(0, span.begin == text.size() ? 0 : span.end);
}

// Only A..Z and a..z are matched across case; bytes of non-ASCII letters must be identical.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  std::size_t a = s.find_first_not_of(ws);
  // Blank text has to leave here, because substr throws when its start is npos.
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    bool ok = false;
    decode_one(s, pos, ok);
    if (!ok) return false;
  }
  return true;
}

bool parse_unsigned(std::string_view s, unsigned base, std::uint64_t& out) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    // Any character that is no digit in this base becomes the value base itself, which the range
    // test below rejects.
    unsigned d = c >= '0' && c <= '9'                ? static_cast<unsigned>(c - '0')
                 : base == 16 && c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                 : base == 16 && c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                      : base;
    // Testing before multiplying keeps v from wrapping. In base 10 with v = 1844674407370955161, a
    // next digit 5 passes and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160
    // and fails. On failure out is left untouched.
    if (d >= base || v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}


std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    bool ok = false;
    char32_t cp = decode_one(text, pos, ok);
    if (!ok || !is_unicode_space(cp)) continue;
    // Neighbouring or leading spaces leave at equal to start, so no empty piece is added.
    if (at > start) out.push_back(text.substr(start, at - start));
    start = pos;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::string lower_unicode(std::string_view text) {
  // Plain ASCII lower-cases alike under the root locale's rules, without ICU's copies.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language: "I" becomes "i" even
  // on a Turkish system. The mapping can change the text's length, so the result is built in a new
  // string.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Stepping by whole sequences means the cut never falls inside a valid character.
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) (void)next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string echo_text(std::string_view outside) {
  // Cut before the lossy copy, so a huge input is never copied whole.
  const std::string_view kept = first_code_points(outside, kEchoCodePoints);
  std::string text = utf8_lossy(kept);
  // kept is a prefix of the input, so a smaller size means that something was cut off.
  if (kept.size() < outside.size()) text += "…";
  return text;
}

std::string format_size(std::uint64_t bytes) {
  char buf[48];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    return buf;
  }
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // The unit limit stops at TB, the last entry of kUnits, so larger amounts only get a larger
  // number. 262144000 bytes start as 256000 KB, are divided once more, and print as "250 MB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, value < 100.0 ? "%.2f %s" : "%.0f %s", value, kUnits[unit]);
  return buf;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) {
      // The rest after the last line feed is added even when empty, so the result has at least one
      // piece. A CR before a line feed stays in its piece.
      out.push_back(text.substr(i));
      return out;
    }
    out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
}

std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Placeholder* hit = nullptr;
    for (const Placeholder& p : values)
      if (!p.key.empty() && text.substr(pos).starts_with(p.key)) {
        hit = &p;
        break;
      }
    if (hit) {
      out.append(hit->value);
      pos += hit->key.size();
    } else {
      out.push_back(text[pos++]);
    }
  }
  return out;
}

}  // namespace kvd
