/*
 * Turns untrusted text, such as names, links and HTTP dates, into values the program can use. Name
 * cleaning is a chain: sanitize_file_name replaces and trims characters, then hands over to
 * limit_file_name, which cuts by characters and by UTF-8 bytes and ends in guard_reserved_name.
 * Dates follow a similar path, with parse_http_date sorting the tokens and civil_to_unix checking
 * ranges and counting seconds. Date parts that cannot be read give nullopt. The functions keep no
 * state between calls.
 */
#include "base/names.h"

#include <array>
#include <charconv>
#include <vector>

#include "base/ftp_scheme.h"
#include "base/text.h"

namespace kvd {

namespace {

constexpr std::size_t MAX_NAME = 180;
constexpr std::size_t MAX_EXTENSION = 16;
// Linux allows 255 bytes in a name. The name must leave room for the longest working
// file beside it (".part.v.dash") and for a " (n)" that a free name gets. Saved files'
// temporary files have short names of their own; the four bytes of ".tmp" stay spare,
// so names are cut where they always were.
constexpr std::size_t LONGEST_WORKING_SUFFIX = std::string_view(".part.v.dash.tmp").size();
constexpr std::size_t NUMBER_ROOM = std::string_view(" (99999)").size();
// 255 - 16 - 8 = 231 bytes. A long name of three-byte characters therefore stops at 77 characters,
// well before MAX_NAME is reached.
constexpr std::size_t MAX_NAME_BYTES = 255 - LONGEST_WORKING_SUFFIX - NUMBER_ROOM;

// Encodes the code point with append_utf8 and measures the result, so the byte counts follow what
// that function really writes.
std::size_t utf8_size(char32_t c) {
  std::string one;
  append_utf8(one, c);
  return one.size();
}

std::size_t utf8_size(std::u32string_view s) {
  std::size_t n = 0;
  for (char32_t c : s) n += utf8_size(c);
  return n;
}

// The first code points of s that fit in `chars` characters and `bytes` UTF-8 bytes.
std::u32string_view fitting_prefix(std::u32string_view s, std::size_t chars, std::size_t bytes) {
  std::size_t n = 0;
  std::size_t used = 0;
  while (n < s.size() && n < chars) {
    std::size_t b = utf8_size(s[n]);
    // Stops at the first code point that does not fit, so a multi-byte character is never split
    // and nothing after it is taken.
    if (used + b > bytes) break;
    used += b;
    ++n;
  }
  return s.substr(0, n);
}

bool is_forbidden_in_name(char32_t c) {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/':
    case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      // The C0 controls, DEL and the C1 controls.
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

void trim_space(std::u32string& s) {
  std::size_t b = 0;
  while (b < s.size() && is_unicode_space(s[b])) ++b;
  std::size_t e = s.size();
  while (e > b && is_unicode_space(s[e - 1])) --e;
  s = s.substr(b, e - b);
}

// Needed after a cut, which may fall just behind a space or dot; Windows does not keep those at
// the end of a name.
void trim_end_space_and_dots(std::u32string& s) {
  while (!s.empty() && (s.back() == U' ' || s.back() == U'.')) s.pop_back();
}

// Takes one leading plus sign and then digits only. The digit check also refuses a minus, which
// from_chars would accept for a signed T; a number too large for T gives nullopt.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_ascii_digit(c)) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Runs of separators yield no empty pieces, so the two spaces in "Nov  6" still give two tokens.
// The last piece ends at the end of the text.
std::vector<std::string_view> split_dropping_empty(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    auto next = s.find_first_of(separators, pos);
    if (next == std::string_view::npos) next = s.size();
    if (next > pos) out.push_back(s.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

bool all_ascii_letters(std::string_view s) {
  for (char c : s)
    if (!is_ascii_alpha(c)) return false;
  return true;
}

}  // namespace

// Replacing comes before trimming, so a leading tab becomes an underscore and stays. Text with
// nothing left but dots, or nothing at all, gets the fixed fallback name.
std::string sanitize_file_name(std::string_view text) {
  auto cps = utf8_to_code_points(text);
  for (auto& c : cps)
    if (is_forbidden_in_name(c)) c = U'_';
  trim_space(cps);
  std::size_t b = 0;
  while (b < cps.size() && cps[b] == U'.') ++b;
  std::size_t e = cps.size();
  while (e > b && cps[e - 1] == U'.') --e;
  if (e == b) return "indirme.bin";
  return limit_file_name(code_points_to_utf8(std::u32string_view(cps).substr(b, e - b)));
}

// A name within both limits keeps its original bytes. Otherwise the extension is kept if it has 1
// to 16 characters and no space: 200 letters plus ".txt" become 180 - 1 - 3 = 176 letters plus
// ".txt".
std::string limit_file_name(std::string name) {
  auto cps = utf8_to_code_points(name);
  if (cps.size() <= MAX_NAME && utf8_size(cps) <= MAX_NAME_BYTES) return guard_reserved_name(std::move(name));
  std::u32string_view all(cps);
  std::u32string_view ext;
  if (auto dot = all.rfind(U'.'); dot != std::u32string_view::npos) ext = all.substr(dot + 1);
  bool usable = !ext.empty() && ext.size() <= MAX_EXTENSION && ext.find(U' ') == std::u32string_view::npos;
  // The prefix is taken from the whole name, yet it cannot reach the last dot: the name is over a
  // limit, so the part before the dot is already longer than the room left for it.
  std::u32string piece(usable ? fitting_prefix(all, MAX_NAME - 1 - ext.size(), MAX_NAME_BYTES - 1 - utf8_size(ext))
                              : fitting_prefix(all, MAX_NAME, MAX_NAME_BYTES));
  trim_end_space_and_dots(piece);
  if (usable) {
    piece += U'.';
    piece += ext;
  }
  // The guard must come after the cut: "CON", 300 spaces and "x.txt" is harmless until cutting and
  // trimming turn it into "CON.txt".
  return guard_reserved_name(code_points_to_utf8(piece));
}

// Compares the part before the first dot, ignoring ASCII case, so "con.tar.gz" becomes
// "_con.tar.gz".
std::string guard_reserved_name(std::string name) {
  std::string_view stem(name);
  stem = stem.substr(0, stem.find('.'));
  // Only the end is trimmed: " CON.txt" is an ordinary name on Windows.
  stem = trim_end_unicode_space(stem);
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 6> DEVICES{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool reserved = false;
  for (auto d : DEVICES) reserved = reserved || upper == d;
  if (!reserved && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    std::string_view tail = std::string_view(upper).substr(3);
    // The superscript digits take two bytes each in UTF-8, so the one-byte digit test cannot match
    // them and they are compared as strings.
    reserved = (tail.size() == 1 && is_ascii_digit(tail[0])) || tail == "\u00B9" || tail == "\u00B2" ||
               tail == "\u00B3";
  }
  if (!reserved) return name;
  return "_" + name;
}

// Bytes are decoded first and checked as UTF-8 afterwards, so "%C3%A9" joins into one character.
std::string percent_decode(std::string_view text) { return utf8_lossy(percent_decode_bytes(text)); }

// One pass only: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives "%41". A percent sign
// without two hex digits after it is copied as it stands, and so is a plus.
std::string percent_decode_bytes(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

// Looks only at the scheme; a match does not mean that the rest is a well-formed address.
bool is_download_url(std::string_view text) {
  return starts_with_ascii_nocase(text, "http://") || starts_with_ascii_nocase(text, "https://") ||
         ftp_scheme(text).has_value();
}

// Compares the first three letters without regard to case, so "September" gives 9 as "Sep" does.
std::optional<unsigned> month_from_name(std::string_view text) {
  static constexpr std::array<std::string_view, 12> MONTHS{"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
  if (text.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < MONTHS.size(); ++i)
    if (starts_with_ascii_nocase(text, MONTHS[i])) return static_cast<unsigned>(i + 1);
  return std::nullopt;
}

std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::uint32_t month, std::uint32_t day,
                                          std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // Every year before 1969 lands before the epoch; cutting them here also keeps
  // the era arithmetic below on non-negative numbers.
  if (year < 1969) return std::nullopt;
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t mp = month <= 2 ? month + 9 : month - 3;
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - 400 * era;
  // Counted from the epoch before scaling, so only results that do not fit overflow.
  const std::int64_t in_era = day + (153 * mp + 2) / 5 + 365 * yoe + yoe / 4 - yoe / 100 - 719469;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(era, std::int64_t{146097}, &days) || __builtin_add_overflow(days, in_era, &days) ||
      __builtin_mul_overflow(days, std::int64_t{86400}, &seconds) ||
      __builtin_add_overflow(seconds, std::int64_t{hour} * 3600 + minute * 60 + second, &seconds))
    return std::nullopt;
  // Dates in 1969 pass the year check and are refused here, except 23:59:60 on December 31, which
  // lands exactly on 0.
  if (seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  if (auto comma = s.find(','); comma != std::string_view::npos) s = trim_unicode_space(s.substr(comma + 1));
  auto tokens = split_dropping_empty(s, " -");
  if (tokens.empty()) return std::nullopt;
  // Drops a weekday that had no comma, as in "Sun Nov  6 08:49:37 1994"; a leading month name must
  // stay.
  if (all_ascii_letters(tokens[0]) && !month_from_name(tokens[0])) {
    tokens.erase(tokens.begin());
    if (tokens.empty()) return std::nullopt;
  }
  if (tokens.size() < 4) return std::nullopt;
  std::string_view day_text, time_text, year_text;
  std::optional<unsigned> month = month_from_name(tokens[0]);
  // Month first means the year comes last; day first, as in "06 Nov 1994 08:49:37 GMT", has the
  // year before the time. Further tokens, such as the zone, are ignored and the time is taken as
  // UTC.
  if (month) {
    day_text = tokens[1];
    time_text = tokens[2];
    year_text = tokens[3];
  } else {
    day_text = tokens[0];
    month = month_from_name(tokens[1]);
    if (!month) return std::nullopt;
    year_text = tokens[2];
    time_text = tokens[3];
  }
  auto day = parse_decimal<std::uint32_t>(day_text);
  auto year = parse_decimal<std::int64_t>(year_text);
  if (!day || !year) return std::nullopt;
  // Two-digit years: 69 becomes 2069, 70 becomes 1970 and 94 becomes 1994.
  if (*year < 70) *year += 2000;
  else if (*year < 100) *year += 1900;
  std::vector<std::string_view> pieces;
  // Empty pieces are kept here, so "08:49:" yields three and then fails in parse_decimal instead
  // of passing as zero seconds.
  for (std::size_t pos = 0;;) {
    auto colon = time_text.find(':', pos);
    pieces.push_back(time_text.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  std::array<std::uint32_t, 3> hms{};
  for (std::size_t i = 0; i < hms.size(); ++i) {
    auto v = parse_decimal<std::uint32_t>(pieces[i]);
    if (!v) return std::nullopt;
    hms[i] = *v;
  }
  return civil_to_unix(*year, *month, *day, hms[0], hms[1], hms[2]);
}

// Swaps the last extension: "a.b.m3u8" gives "a.b.mp4", a name without a dot just gains ".mp4",
// and ".m3u8" gives "video.mp4".
std::string hls_output_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.rfind('.'));
  if (stem.empty()) stem = "video";
  return std::string(stem) + ".mp4";
}

}  // namespace kvd
