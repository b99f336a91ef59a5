/*
 * Parses JSON text into generic values or typed records and writes such data back as text. A
 * Reader moves forward through the input, and its reads return a result or a Fault; the position
 * is not wound back after a fault. Containers are opened with begin(), walked with next_element()
 * or next_key() and colon(), and closed with finish(), which also gives a position to faults that
 * lack one. RecordShape drives these steps from a table of fields. Writer keeps an entry count per
 * open container to place commas and indentation.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace kvd::json {

namespace {

// Shared by the reads that build a result and by skip(), so that the same mistake is worded alike
// whether a value is used or skipped.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kOutOfRange = "number out of range";

// Takes an int so that the negative end-of-input result of peek() can be passed directly and is
// simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_val(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must pass a valid code point that is not a surrogate; nothing is checked here. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence of valid text; returns its length.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  // The text must have passed valid_utf8(): the lead byte alone decides the length, and the
  // following bytes are read without a bounds check.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  cp = b & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// The characters that a debug rendering writes as \u{..}: controls and the invisible
// format characters that would otherwise hide in a message.
bool debug_escaped(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// A string as serde's messages show it: in quotation marks, with special characters escaped.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    std::size_t n = decode_utf8(s, i, cp);
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (debug_escaped(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Decimal text to double, correctly rounded; beyond the range gives infinity or zero.
double to_double(std::string_view s) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // On a range error from_chars leaves v unchanged and does not say whether the number was too
  // large or too small, so the rest works that out from the text.
  if (r.ec == std::errc()) return v;
  bool negative = !s.empty() && s[0] == '-';
  // Out of range: the decimal exponent of the first significant digit decides which end.
  std::size_t i = negative ? 1 : 0;
  std::size_t mantissa_end = s.find_first_of("eE", i);
  if (mantissa_end == std::string_view::npos) mantissa_end = s.size();
  std::string_view mantissa = s.substr(i, mantissa_end - i);
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  // Leading zeros do not count towards the magnitude. A mantissa of zeros alone has no such digit
  // and gives zero whatever the exponent.
  std::size_t first = mantissa.find_first_of("123456789");
  bool seen = first != std::string_view::npos;
  // 10^(lead-1) <= mantissa < 10^lead
  long lead = !seen ? 0 : first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
  // For "0.001e-400" the point is at 1 and the first significant digit at 4, so lead is -2; with
  // the exponent the sum is -402 and the result is zero. For "1e400" lead is 1, the sum is 401 and
  // the result is infinity.
  i = mantissa_end;
  long exp = 0;
  if (i < s.size()) {
    ++i;
    bool neg_exp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg_exp = s[i++] == '-';
    for (; i < s.size(); ++i) exp = std::min(exp * 10 + (s[i] - '0'), 1'000'000'000L);
    if (neg_exp) exp = -exp;
  }
  bool overflow = seen && lead + exp > 0;
  double mag = overflow ? HUGE_VAL : 0.0;
  // The sign is kept for zero too, so a tiny negative number becomes -0.0.
  return negative ? -mag : mag;
}

}  // namespace

std::string Fault::text() const {
  if (line == 0) return what;
  return what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- Value ----

std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

// Whole numbers may be held as signed or unsigned, so both are tried; an unsigned value above
// INT64_MAX gives nothing instead of wrapping to a negative one.
std::optional<std::int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

// Accepts integers too. Those of large magnitude, beyond 2^53, may be rounded to the nearest
// double.
std::optional<double> Value::as_f64() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

// A null pointer stands both for a missing key and for a value that is not an object, so lookups
// need no type test first.
const Value* Value::find(std::string_view key) const {
  auto* o = if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

// Turns a null value into an empty object and adds a missing key as null, so nested objects can be
// built by chained indexing. For a value of another kind std::get throws std::bad_variant_access.
Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  auto& o = std::get<Object>(v_);
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

// ---- Reader: positions and the small steps ----

Fault Reader::at(std::size_t index, std::string what) const {
  std::string_view seen = in_.substr(0, index);
  std::size_t line_start = seen.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  auto lines = static_cast<std::size_t>(std::count(seen.begin(), seen.begin() + line_start, '\n'));
  return Fault{std::move(what), 1 + lines, index - line_start};
}

// For a byte that was looked at but not eaten: the extra one makes the column include it, as if it
// had been read. At the end of the input the index stays at the size.
Fault Reader::peek_error(std::string what) const { return at(std::min(in_.size(), pos_ + 1), std::move(what)); }

// A fault that already has a line keeps it, so an outer container does not overwrite the more
// exact position found inside.
Fault Reader::fix(Fault f) const {
  if (f.line != 0) return f;
  return error(std::move(f.what));
}

// Returns the next significant byte without eating it, or a negative number at the end of the
// input. Callers test that result and then call eat() themselves.
int Reader::ws() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

// Expects the first letter to have been eaten by the caller, who chose the word by it; rest is
// what remains, such as "ull" for null. A byte that does not match is consumed before the fault is
// made.
Checked Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    if (c < 0) return std::unexpected(error(std::string(kEofValue)));
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
  }
  return {};
}

Checked Reader::end() {
  // Whitespace after the value is allowed; one more byte of anything else is a fault.
  if (ws() >= 0) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

// ---- Numbers ----

// After the sign: an integer that fits u64 (or i64 when negative), else a double.
Parsed<Reader::Number> Reader::parse_number(bool positive) {
  // When the number is negative the minus sign has just been eaten, so the text for to_double()
  // starts one byte back and includes it.
  std::size_t start = positive ? pos_ : pos_ - 1;
  int c = next();
  if (c < 0) return std::unexpected(error(std::string(kEofValue)));
  std::uint64_t sig = 0;
  bool overflow = false;
  // Remembers whether a digit other than 0 was seen before the exponent, since zero with a huge
  // exponent is still zero and must not be refused as out of range.
  bool nonzero = false;
  if (c == '0') {
    // JSON allows no leading zeros, so "01" is refused, while "0" and "0.5" go on.
    if (is_digit(peek())) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    nonzero = true;
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(peek() - '0');
      // True exactly when sig * 10 + d would exceed UINT64_MAX, tested without computing it. With
      // sig 1844674407370955161 a next digit 5 still fits and a 6 does not. After that sig is
      // stale: the remaining digits are only eaten and the number is converted from its text.
      if (!overflow && sig > (UINT64_MAX - d) / 10)
        overflow = true;
      else if (!overflow)
        sig = sig * 10 + d;
      eat();
    }
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    eat();
    bool digit = false;
    while (is_digit(peek())) {
      nonzero = nonzero || peek() != '0';
      digit = true;
      eat();
    }
    if (!digit)
      return std::unexpected(peek_error(std::string(peek() >= 0 ? kInvalidNumber : kEofValue)));
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exp = false;
    }
    int d = next();
    if (d < 0) return std::unexpected(error(std::string(kEofValue)));
    if (!is_digit(d)) return std::unexpected(error(std::string(kInvalidNumber)));
    std::int32_t exp = d - '0';
    while (is_digit(peek())) {
      eat();
      int digit = in_[pos_ - 1] - '0';
      // Tests for overflow before multiplying. For the exponent 2147483648, exp is 214748364 when
      // the digit 8 arrives, and the limit (INT32_MAX - 8) / 10 is 214748363, so the exponent is
      // too large.
      if (exp > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: infinity is refused at once, tiny values are zero.
        if (nonzero && positive_exp) return std::unexpected(error(std::string(kOutOfRange)));
        while (is_digit(peek())) eat();
        return Number{Number::F64, 0, 0, positive ? 0.0 : -0.0};
      }
      exp = exp * 10 + digit;
    }
  }
  if (!is_float) {
    if (positive) return Number{Number::U64, sig, 0, 0};
    // An integer has no negative zero, so "-0" becomes a double to keep its sign. The integer
    // reads therefore refuse it as a floating point number.
    if (sig == 0) return Number{Number::F64, 0, 0, -0.0};
    // The magnitude of INT64_MIN, 2^63, is one more than int64_t can hold as a positive number. It
    // is returned as a constant because converting and negating it would overflow; larger
    // magnitudes fall through to the double.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (sig <= kMinMagnitude)
      return Number{Number::I64, 0, sig == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(sig), 0};
  }
  double v = to_double(in_.substr(start, pos_ - start));
  // Numbers that round to zero are accepted, but an infinite result is refused, so a parsed F64 is
  // finite.
  if (std::isinf(v)) return std::unexpected(error(std::string(kOutOfRange)));
  return Number{Number::F64, 0, 0, v};
}

// Reads the sign for parse_number(). Anything that does not begin like a number becomes a type
// fault naming what was found, with expected as the text after "expected".
Parsed<Reader::Number> Reader::prim_number(std::string_view expected) {
  int c = ws();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c == '-') {
    eat();
    return parse_number(false);
  }
  if (is_digit(c)) return parse_number(true);
  return std::unexpected(invalid_type_here(expected));
}

// Takes integers from 0 to max. With max 255, 300 is an invalid value, and so is -1; 1.0 is an
// invalid type even though it is whole, because parse_number() makes a double of anything with a
// point or an exponent.
Parsed<std::uint64_t> Reader::unsigned_int(std::uint64_t max, std::string_view expected) {
  auto n = prim_number(expected);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::U64:
      if (n->u <= max) return n->u;
      return std::unexpected(
          error("invalid value: integer `" + std::to_string(n->u) + "`, expected " + std::string(expected)));
    case Number::I64:
      return std::unexpected(
          error("invalid value: integer `" + std::to_string(n->i) + "`, expected " + std::string(expected)));
    case Number::F64: break;
  }
  return std::unexpected(
      error("invalid type: floating point `" + format_double(n->f) + "`, expected " + std::string(expected)));
}

// Expects min <= 0 <= max. A U64 is then compared with max alone and an I64, which parse_number()
// makes for negative numbers only, with min alone.
Parsed<std::int64_t> Reader::signed_int(std::int64_t min, std::int64_t max, std::string_view expected) {
  auto n = prim_number(expected);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::U64:
      if (n->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u);
      return std::unexpected(
          error("invalid value: integer `" + std::to_string(n->u) + "`, expected " + std::string(expected)));
    case Number::I64:
      if (n->i >= min) return n->i;
      return std::unexpected(
          error("invalid value: integer `" + std::to_string(n->i) + "`, expected " + std::string(expected)));
    case Number::F64: break;
  }
  return std::unexpected(
      error("invalid type: floating point `" + format_double(n->f) + "`, expected " + std::string(expected)));
}

// Integers are accepted and converted, so 3 and 3.0 read the same here.
Parsed<double> Reader::number() {
  auto n = prim_number("f64");
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::U64: return static_cast<double>(n->u);
    case Number::I64: return static_cast<double>(n->i);
    case Number::F64: break;
  }
  return n->f;
}

// ---- Strings ----

Parsed<std::uint16_t> Reader::hex4() {
  // With fewer than four bytes left the position jumps to the end, so the fault is reported there
  // as an unfinished string and not as a bad digit.
  if (pos_ + 4 > in_.size()) {
    pos_ = in_.size();
    return std::unexpected(error(std::string(kEofString)));
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_val(next());
    if (v < 0) return std::unexpected(error(std::string(kInvalidEscape)));
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return static_cast<std::uint16_t>(n);
}

// Called with the backslash already eaten; appends the decoded character to out.
Checked Reader::parse_escape(std::string& out) {
  int c = next();
  if (c < 0) return std::unexpected(error(std::string(kEofString)));
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(error(std::string(kInvalidEscape)));
  }
  auto n = hex4();
  if (!n) return std::unexpected(n.error());
  if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  // Outside the surrogate range the four digits are the whole code point.
  if (*n < 0xD800 || *n > 0xDBFF) {
    push_utf8(out, *n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    int p = peek();
    if (p < 0) return std::unexpected(error(std::string(kEofString)));
    eat();
    if (p != expected) return std::unexpected(error("unexpected end of hex escape"));
  }
  auto n2 = hex4();
  if (!n2) return std::unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  push_utf8(out, ((static_cast<std::uint32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000);
  return {};
}

// After the opening quotation mark.
Checked Reader::parse_str(std::string& out) {
  // What out held before is discarded, and after a fault it may hold part of the string.
  out.clear();
  // Start of the stretch not yet copied. Ordinary bytes are appended in one go when a quotation
  // mark or a backslash ends the stretch, and an escape starts a new one after itself.
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < in_.size()) {
      auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ == in_.size()) return std::unexpected(error(std::string(kEofString)));
    char c = in_[pos_];
    if (c == '"') {
      out.append(in_.substr(start, pos_ - start));
      ++pos_;
      // Checked once over the finished string. Escapes cannot make it invalid, since
      // parse_escape() refuses unpaired surrogates, so a failure comes from raw bytes in the
      // input.
      if (!valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      out.append(in_.substr(start, pos_ - start));
      ++pos_;
      if (auto st = parse_escape(out); !st) return st;
      start = pos_;
      continue;
    }
    // Steps over the control character so that the reported position includes it.
    ++pos_;
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// A skipped string is checked for its escapes and control characters only.
Checked Reader::skip_str() {
  for (;;) {
    while (pos_ < in_.size()) {
      auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ == in_.size()) return std::unexpected(error(std::string(kEofString)));
    char c = in_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    ++pos_;
    int e = next();
    if (e < 0) return std::unexpected(error(std::string(kEofString)));
    if (e == 'u') {
      // Any four hex digits pass, so a lone surrogate is accepted in a skipped string although
      // parse_str() would refuse it.
      if (auto n = hex4(); !n) return std::unexpected(n.error());
    } else if (!std::strchr("\"\\/bfnrt", e)) {
      return std::unexpected(error(std::string(kInvalidEscape)));
    }
  }
}

// Despite the name it also walks a fraction and an exponent; a minus sign must have been eaten
// before. Only the form is checked and nothing is converted, so 1e999 can be skipped although
// number() refuses it as out of range.
Checked Reader::skip_integer() {
  int c = peek();
  if (c >= 0) eat();
  if (c == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  if (peek() == '.') {
    eat();
    bool digit = false;
    while (is_digit(peek())) {
      eat();
      digit = true;
    }
    if (!digit) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int d = peek();
    if (d >= 0) eat();
    if (!is_digit(d)) return std::unexpected(error(std::string(kInvalidNumber)));
    while (is_digit(peek())) eat();
  }
  return {};
}

// ---- Typed reads ----

// The fault for a value of the wrong kind; the value is read to name what was found.
Fault Reader::invalid_type_here(std::string_view expected) {
  // Must be called with the position on the first byte of the value. Scalars are consumed, so a
  // malformed one reports its own fault in place of the type fault; for "tru" that is the end of
  // input. Lists and objects are named by their bracket, which is left unread.
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (auto st = ident("ull"); !st) return st.error();
      found = "null";
      break;
    case 't':
      eat();
      if (auto st = ident("rue"); !st) return st.error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto st = ident("alse"); !st) return st.error();
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      if (auto st = parse_str(s); !st) return st.error();
      found = "string " + debug_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error(std::string(kExpectedValue));
      if (c == '-') eat();
      // c still holds the first byte even after the minus sign was eaten, so it tells
      // parse_number() the sign.
      auto n = parse_number(c != '-');
      if (!n) return n.error();
      if (n->kind == Number::U64)
        found = "integer `" + std::to_string(n->u) + "`";
      else if (n->kind == Number::I64)
        found = "integer `" + std::to_string(n->i) + "`";
      else
        found = "floating point `" + format_double(n->f) + "`";
    }
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

// expected appears in the message for a wrong type only; a string that is malformed inside reports
// its own fault.
Parsed<std::string> Reader::string(std::string_view expected) {
  int c = ws();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c != '"') return std::unexpected(invalid_type_here(expected));
  eat();
  std::string s;
  if (auto st = parse_str(s); !st) return std::unexpected(st.error());
  return s;
}

Parsed<bool> Reader::boolean() {
  int c = ws();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c == 't' || c == 'f') {
    eat();
    if (auto st = ident(c == 't' ? "rue" : "alse"); !st) return std::unexpected(st.error());
    return c == 't';
  }
  return std::unexpected(invalid_type_here("a boolean"));
}

// Lets a caller try null before a typed read. On false no part of the value is consumed, so the
// next read starts on it; the end of the input also gives false and is left for that read to
// report.
Parsed<bool> Reader::null_here() {
  if (ws() != 'n') return false;
  eat();
  if (auto st = ident("ull"); !st) return std::unexpected(st.error());
  return true;
}

// Returns the index of the name in names, compared with case. It accepts "Name" and {"Name":
// null}.
Parsed<std::size_t> Reader::variant(std::span<const std::string_view> names) {
  int c = ws();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  auto name_of = [&](std::string_view expected) -> Parsed<std::size_t> {
    auto s = string(expected);
    if (!s) return std::unexpected(s.error());
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == *s) return i;
    // Two names read "expected `a` or `b`", three or more "expected one of `a`, `b`, `c`".
    std::string what = "unknown variant `" + *s + "`, ";
    if (names.empty()) {
      what += "there are no variants";
    } else {
      what += "expected ";
      if (names.size() > 2) what += "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) what += names.size() == 2 ? " or " : ", ";
        what += "`" + std::string(names[i]) + "`";
      }
    }
    return std::unexpected(error(std::move(what)));
  };
  if (c == '"') return name_of("variant identifier");
  if (c != '{') return std::unexpected(peek_error(std::string(kExpectedValue)));
  // {"Name": null}, the tagged form of a unit variant.
  if (--depth_left_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  // The object form counts as one nesting level, taken above and given back once the null has been
  // read, as begin() and finish() do for other containers.
  eat();
  auto i = name_of("variant identifier");
  if (!i) return i;
  if (auto st = colon(); !st) return std::unexpected(st.error());
  int v = ws();
  if (v < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (v != 'n') return std::unexpected(invalid_type_here("unit"));
  eat();
  if (auto st = ident("ull"); !st) return std::unexpected(st.error());
  ++depth_left_;
  int e = ws();
  if (e == '}') {
    eat();
    return i;
  }
  // The object must close right after the null; a second member is refused.
  return std::unexpected(error(std::string(e < 0 ? kEofObject : kExpectedValue)));
}

// ---- Containers ----

Parsed<char> Reader::begin(std::string_view expected, unsigned accept) {
  // accept says which brackets are allowed, and the one found is returned so that the caller can
  // pass it to finish(). A success must be paired with one finish(), or the nesting level stays
  // used up.
  int c = ws();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if ((c == '[' && (accept & Arrays)) || (c == '{' && (accept & Objects))) {
    // Counted down before the test, so a limit of 3 allows two nested containers and refuses the
    // third.
    if (--depth_left_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    eat();
    return static_cast<char>(c);
  }
  return std::unexpected(invalid_type_here(expected));
}

// Call before each element and read that element before calling again, with the same cursor
// throughout. False means that the closing bracket is next; it stays unread for finish(), so
// another call gives false again.
Parsed<bool> Reader::next_element(Cursor& cur) {
  int c = ws();
  if (c == ']') return false;
  if (c == ',' && !cur.first) {
    eat();
    c = ws();
  } else if (c >= 0) {
    // After the first element a comma is required, so [1 2] stops here. A comma before the first
    // element is not taken as a separator: it is left for the element read to refuse.
    if (!cur.first) return std::unexpected(peek_error(std::string(kListCommaOrEnd)));
    cur.first = false;
  } else {
    return std::unexpected(peek_error(std::string(kEofList)));
  }
  // Reached after a comma, since a bracket without one has already ended the list above.
  if (c == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  return true;
}

// The object counterpart of next_element(): an empty optional means that the closing brace is next
// and still unread. After a key the caller must call colon() and read the value before asking for
// the next key.
Parsed<std::optional<std::string>> Reader::next_key(Cursor& cur) {
  int c = ws();
  if (c == '}') return std::nullopt;
  if (c == ',' && !cur.first) {
    eat();
    c = ws();
  } else if (c >= 0) {
    if (!cur.first) return std::unexpected(peek_error(std::string(kObjectCommaOrEnd)));
    cur.first = false;
  } else {
    return std::unexpected(peek_error(std::string(kEofObject)));
  }
  if (c == '"') {
    eat();
    std::string key;
    if (auto st = parse_str(key); !st) return std::unexpected(st.error());
    return key;
  }
  if (c == '}') return std::unexpected(peek_error(std::string(kTrailingComma)));
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  return std::unexpected(peek_error("key must be a string"));
}

Checked Reader::colon() {
  int c = ws();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(std::string(c < 0 ? kEofObject : "expected `:`")));
}

// Also reached when the caller stopped before the end of the list. A fixed read of two elements
// from [1,2,3] finds a comma here and reports trailing characters, while [1,2,] reports a trailing
// comma.
Checked Reader::end_seq() {
  int c = ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    // ws() runs while the argument is built, so peek_error() already sees the position after the
    // whitespace.
    return std::unexpected(peek_error(std::string(ws() == ']' ? kTrailingComma : kTrailingCharacters)));
  }
  return std::unexpected(peek_error(std::string(c < 0 ? kEofList : kListCommaOrEnd)));
}

Checked Reader::end_map() {
  int c = ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error(std::string(kTrailingComma)));
  return std::unexpected(peek_error(std::string(c < 0 ? kEofObject : kTrailingCharacters)));
}

// The closing bracket is looked for even after an element fault, whose position is the
// place reached then.
Checked Reader::finish(char open, Checked inner) {
  // Given back on faults as well, which keeps the count right for a caller that goes on.
  ++depth_left_;
  Checked closed = open == '[' ? end_seq() : end_map();
  // The inner fault takes precedence over one from the closing bracket. One without a line gets
  // its position here, after the bracket was looked for: a missing field is therefore reported
  // behind the closing brace.
  if (!inner) return std::unexpected(fix(std::move(inner.error())));
  return closed;
}

// Reads a list of exactly n elements, calling element with the index of each. With n = 2, [1]
// gives "invalid length 1"; surplus elements are not looked at here but refused by finish().
Checked read_exactly(Reader& r, std::string_view expected, std::size_t n,
                     const std::function<Checked(Reader&, std::size_t)>& element) {
  auto open = r.begin(expected, Reader::Arrays);
  if (!open) return std::unexpected(open.error());
  Reader::Cursor c;
  auto elements = [&]() -> Checked {
    for (std::size_t i = 0; i < n; ++i) {
      auto more = r.next_element(c);
      if (!more) return std::unexpected(more.error());
      if (!*more)
        return std::unexpected(Reader::custom("invalid length " + std::to_string(i) + ", expected " +
                                              std::string(expected)));
      if (auto st = element(r, i); !st) return st;
    }
    return {};
  };
  return r.finish('[', elements());
}

// ---- Generic values ----

Parsed<Value> Reader::value() { return value_at_depth(); }

// Calls itself for list elements and object members. The recursion is bounded by begin(), which
// refuses a container once the nesting budget is used up.
Parsed<Value> Reader::value_at_depth() {
  int c = ws();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (c) {
    case 'n':
      eat();
      if (auto st = ident("ull"); !st) return std::unexpected(st.error());
      return Value();
    case 't':
    case 'f':
      eat();
      if (auto st = ident(c == 't' ? "rue" : "alse"); !st) return std::unexpected(st.error());
      return Value(c == 't');
    case '"': {
      eat();
      std::string s;
      if (auto st = parse_str(s); !st) return std::unexpected(st.error());
      return Value(std::move(s));
    }
    case '[': {
      // The bracket has already been seen, so begin() cannot report a wrong type and needs no
      // expected text.
      auto open = begin("", Arrays);
      if (!open) return std::unexpected(open.error());
      Value::Array items;
      Cursor cur;
      auto elements = [&]() -> Checked {
        for (;;) {
          auto more = next_element(cur);
          if (!more) return std::unexpected(more.error());
          if (!*more) return {};
          auto v = value_at_depth();
          if (!v) return std::unexpected(v.error());
          items.push_back(std::move(*v));
        }
      };
      if (auto st = finish('[', elements()); !st) return std::unexpected(st.error());
      return Value(std::move(items));
    }
    case '{': {
      auto open = begin("", Objects);
      if (!open) return std::unexpected(open.error());
      Value::Object members;
      Cursor cur;
      auto entries = [&]() -> Checked {
        for (;;) {
          auto key = next_key(cur);
          if (!key) return std::unexpected(key.error());
          if (!*key) return {};
          if (auto st = colon(); !st) return st;
          auto v = value_at_depth();
          if (!v) return std::unexpected(v.error());
          // A repeated key replaces the earlier value: {"a":1,"a":2} gives 2.
          members.insert_or_assign(std::move(**key), std::move(*v));
        }
      };
      if (auto st = finish('{', entries()); !st) return std::unexpected(st.error());
      return Value(std::move(members));
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return std::unexpected(peek_error(std::string(kExpectedValue)));
  if (c == '-') eat();
  auto n = parse_number(c != '-');
  if (!n) return std::unexpected(n.error());
  if (n->kind == Number::U64) return Value(n->u);
  if (n->kind == Number::I64) return Value(n->i);
  return Value(n->f);
}

// Iterative, so that skipped values may nest to any depth.
Checked Reader::skip() {
  std::string stack;  // the containers around the one being walked
  // The innermost container around the value about to be read, or 0 at the top; the ones outside
  // it are on the stack, outermost first. For a value inside [{"k": the stack holds [ and
  // enclosing is {.
  char enclosing = 0;
  for (;;) {
    int c = ws();
    if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (auto st = ident("ull"); !st) return st;
        break;
      case 't':
        eat();
        if (auto st = ident("rue"); !st) return st;
        break;
      case 'f':
        eat();
        if (auto st = ident("alse"); !st) return st;
        break;
      case '"':
        eat();
        if (auto st = skip_str(); !st) return st;
        break;
      case '[':
      case '{':
        if (enclosing) stack += enclosing;
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-') {
          eat();
        } else if (!is_digit(c)) {
          return std::unexpected(peek_error(std::string(kExpectedValue)));
        }
        if (auto st = skip_integer(); !st) return st;
    }
    bool accept_comma = true;
    // frame is set when a bracket was just opened. Then a closing bracket or a first entry may
    // follow, but no comma; after a finished value it is a comma or a closing bracket.
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      frame = stack.back();
      stack.pop_back();
    } else {
      // A scalar at the top ends the walk at once, before any whitespace is read, so the position
      // is directly behind the value. array_elements() relies on this for its slices.
      return {};
    }
    // Closes as many containers as end here. In [1,[]] the first ] closes the inner list and takes
    // the outer one from the stack, and the second finds the stack empty and ends the walk.
    for (;;) {
      int d = ws();
      if (d == ',' && accept_comma) {
        eat();
        // Another entry must follow the comma, so [1,] fails on the next round with "expected
        // value" and not with the trailing comma message of next_element().
        break;
      }
      bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) return std::unexpected(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
        if (accept_comma)
          return std::unexpected(peek_error(std::string(frame == '[' ? kListCommaOrEnd : kObjectCommaOrEnd)));
        break;
      }
      eat();
      if (stack.empty()) return {};
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // Within an object each value is preceded by its key, so key and colon are consumed here and
    // the next round starts on the value.
    if (frame == '{') {
      int d = ws();
      if (d != '"') return std::unexpected(peek_error(d < 0 ? std::string(kEofObject) : "key must be a string"));
      eat();
      if (auto st = skip_str(); !st) return st;
      if (auto st = colon(); !st) return st;
    }
    if (enclosing) stack += enclosing;
    enclosing = frame;
  }
}

// The text must hold one value and nothing else but whitespace. max_depth is the nesting budget
// counted down by begin().
Parsed<Value> parse(std::string_view text, int max_depth) {
  Reader r(text, max_depth);
  auto v = r.value();
  if (!v) return v;
  if (auto st = r.end(); !st) return std::unexpected(st.error());
  return v;
}

// Splits a list into the raw text of its elements without decoding them. The views point into text
// and last only as long as its buffer. As skip() does the checking, strings in them may still
// contain bytes that are not UTF-8.
Parsed<std::vector<std::string_view>> array_elements(std::string_view text) {
  Reader r(text);
  std::vector<std::string_view> out;
  auto read = read_array(r, [&](Reader& in) -> Checked {
    const std::size_t from = in.offset();
    if (auto st = in.skip(); !st) return st;
    out.push_back(text.substr(from, in.offset() - from));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (auto st = r.end(); !st) return std::unexpected(st.error());
  return out;
}

// ---- Codecs ----

Checked Codec<std::string>::read(Reader& r, std::string& out) {
  auto s = r.string();
  if (!s) return std::unexpected(s.error());
  // Assigned only after a successful read, so on a fault out keeps its former value; the codecs
  // below do the same.
  out = std::move(*s);
  return {};
}

Checked Codec<bool>::read(Reader& r, bool& out) {
  auto b = r.boolean();
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}

Checked Codec<double>::read(Reader& r, double& out) {
  auto d = r.number();
  if (!d) return std::unexpected(d.error());
  out = *d;
  return {};
}

Checked Codec<Value>::read(Reader& r, Value& out) {
  auto v = r.value();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Checked Codec<std::filesystem::path>::read(Reader& r, std::filesystem::path& out) {
  auto s = r.string("path string");
  if (!s) return std::unexpected(s.error());
  out = std::filesystem::path(std::move(*s));
  return {};
}

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
  const std::string& text = v.native();
  // The failure is recorded, but the string is still written with the bad bytes replaced, so the
  // text remains well formed and the nesting of the writer stays in step.
  if (!valid_utf8(text)) w.fail(std::string(kPathNotUtf8));
  w.string(text);
}

// ---- Records ----

Checked RecordShape::read_into(Reader& r, void* record) const {
  // A record may come as an object with named members or as an array in field order. record must
  // point to an object of the type the field table was built for, as the pointer carries no type
  // to check.
  auto open = r.begin("struct " + name_, Reader::Arrays | Reader::Objects);
  if (!open) return std::unexpected(open.error());
  Checked inner = *open == '{' ? read_members(r, record) : read_elements(r, record);
  return r.finish(*open, std::move(inner));
}

Checked RecordShape::read_members(Reader& r, void* record) const {
  // One flag per field, in table order, set after the field has been read; it serves both the
  // duplicate and the missing field test.
  std::vector<bool> seen(fields_.size(), false);
  Reader::Cursor cur;
  for (;;) {
    auto key = r.next_key(cur);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.key == **key; });
    if (it == fields_.end()) {
      // Unknown keys are tolerated: their value is walked over for its syntax, and nesting inside
      // it does not count against the depth limit.
      if (auto st = r.colon(); !st) return st;
      if (auto st = r.skip(); !st) return st;
      continue;
    }
    auto index = static_cast<std::size_t>(it - fields_.begin());
    // Raised before the colon is read. A field marked last_wins is read again instead, over its
    // earlier value.
    if (seen[index] && !(it->flags & last_wins)) return std::unexpected(Reader::custom("duplicate field `" + it->key + "`"));
    if (auto st = r.colon(); !st) return st;
    if (auto st = it->read(r, record); !st) return st;
    seen[index] = true;
  }
  // Table order decides which field is named when several are missing. Fields that are not
  // required keep what the record held before the read.
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if ((fields_[i].flags & required) && !seen[i])
      return std::unexpected(Reader::custom("missing field `" + fields_[i].key + "`"));
  return {};
}

Checked RecordShape::read_elements(Reader& r, void* record) const {
  Reader::Cursor cur;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Such a field takes no place in the array: if the second of three fields has this flag, the
    // second element belongs to the third field.
    if (fields_[i].flags & object_only) continue;
    auto more = r.next_element(cur);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // A short array is accepted while the remaining fields are optional in array form. The loop
      // goes on to check them, and next_element() keeps returning false because the closing
      // bracket is still unread.
      if (!(fields_[i].flags & (required | required_in_array))) continue;
      std::size_t n = fields_.size();
      return std::unexpected(Reader::custom("invalid length " + std::to_string(i) + ", expected struct " + name_ +
                                            " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
    }
    if (auto st = fields_[i].read(r, record); !st) return st;
  }
  return {};
}

void RecordShape::write_from(Writer& w, const void* record) const {
  w.begin_object();
  for (const auto& f : fields_) {
    // Both conditions are needed: a null field without the flag is still written under its key.
    if ((f.flags & omit_empty) && f.is_null(record)) continue;
    w.key(f.key);
    f.write(w, record);
  }
  w.end_object();
}

// ---- Writer ----

void Writer::newline() {
  if (!pretty_) return;
  out_ += '\n';
  // Two spaces per open container. The end functions remove their count before calling this, which
  // puts the closing bracket one level further out.
  out_.append(2 * counts_.size(), ' ');
}

void Writer::element() {
  // A value behind a key needs no separator, as key() has already written the comma and the line
  // break. Each key must be followed by one value, or the flag would swallow the separator of a
  // later element.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level there is nothing to separate or indent.
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  newline();
}

void Writer::null() {
  element();
  out_ += "null";
}

void Writer::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  element();
  out_ += std::to_string(n);
}

void Writer::unsigned_int(std::uint64_t n) {
  element();
  out_ += std::to_string(n);
}

void Writer::number(double d) {
  element();
  // JSON has no notation for infinity or NaN, so they are written as null; format_double() must
  // not get them.
  out_ += std::isfinite(d) ? format_double(d) : "null";
}

void Writer::string(std::string_view s) {
  element();
  quoted(s);
}

namespace {
// A byte that goes into a JSON string as it is and is UTF-8 on its own.
bool plain_ascii(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }
}  // namespace

void Writer::quoted(std::string_view text) {
  out_ += '"';
  // Plain ASCII, as every key and most addresses and paths are, goes in whole: it
  // needs neither the UTF-8 check nor an escape.
  std::size_t ascii = 0;
  while (ascii < text.size() && plain_ascii(static_cast<unsigned char>(text[ascii]))) ++ascii;
  out_.append(text.substr(0, ascii));
  // Cutting here cannot split a character, because the bytes before it are complete characters of
  // one byte.
  if (ascii < text.size()) escaped(text.substr(ascii));
  out_ += '"';
}

void Writer::escaped(std::string_view text) {
  // Bytes that are not UTF-8 would make the whole text unreadable: they go as U+FFFD.
  std::string repaired;
  // s may point into repaired, which is declared first so that it outlives the view.
  std::string_view s = text;
  if (!valid_utf8(text)) {
    repaired = utf8_lossy(text);
    s = repaired;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Runs of bytes that need no escape go in at once.
  std::size_t plain = 0;
  // plain marks the first byte not yet written. For a"b the quotation mark at 1 flushes a, its
  // escape follows and plain becomes 2; the append after the loop writes b.
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out_.append(s.substr(plain, i - plain));
    plain = i + 1;
    switch (b) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[b >> 4];
        out_ += kHex[b & 0xF];
    }
  }
  out_.append(s.substr(plain));
}

void Writer::begin_object() {
  element();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::key(std::string_view k) {
  // Needs an open object, since it counts the entry in the innermost container. The increment
  // comes after the test, so the first key gets no comma.
  if (counts_.back()++ > 0) out_ += ',';
  newline();
  quoted(k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  std::size_t n = counts_.back();
  counts_.pop_back();
  // An empty container stays on one line as {} even in pretty form.
  if (n > 0) newline();
  out_ += '}';
}

void Writer::begin_array() {
  element();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::end_array() {
  std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0) newline();
  out_ += ']';
}

void Writer::value(const Value& v) {
  // Nested lists and objects call value() again, so the recursion is as deep as the value itself.
  // Going through the public functions keeps commas and indentation right wherever the value
  // stands.
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          null();
        } else if constexpr (std::is_same_v<T, bool>) {
          boolean(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          unsigned_int(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          integer(x);
        } else if constexpr (std::is_same_v<T, double>) {
          number(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string(x);
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          begin_array();
          for (const auto& e : x) value(e);
          end_array();
        } else {
          begin_object();
          for (const auto& [k, e] : x) {
            key(k);
            value(e);
          }
          end_object();
        }
      },
      v.v_);
}

void Writer::fail(std::string reason) {
  // The first reason is kept and later ones are dropped. Writing goes on, so the failure must be
  // asked for afterwards.
  if (!failure_) failure_ = std::move(reason);
}

// ---- Text helpers ----

std::string format_double(double d) {
  // Zero is handled apart to keep its sign; the scientific form below is for finite numbers only,
  // as it relies on finding an exponent.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back to the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars takes no plus sign, so one is stepped over; a minus sign is left for it to read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  auto length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  int k = kk - length;
  // Whole numbers below 10^16: 100 has the digit 1 and kk 3, so two zeros and ".0" are added. The
  // suffix makes the text read back as a double and not as an integer.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1.5 has the digits 15 and kk 1.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small numbers down to 10^-5 are written out: 0.001 has kk -2, which puts two zeros between
    // the point and the digit 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // The remaining sizes use an exponent with no plus sign or padding: 1e16 and 1e-6.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character;
    // bytes above F4 would lie beyond U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this test keeps the loop below
    // within bounds.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses what the lead byte alone does not show: E0 80 80 decodes to 0, an overlong form, ED
    // A0 80 to the surrogate D800, and F4 90 80 80 to 0x110000, beyond the last code point.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n;
  }
  return true;
}

}  // namespace kvd::json
