#pragma once
// The one JSON reader and writer of every data file and wire record.
//
// Generic values:
//   json::Parsed<json::Value> v = json::parse(bytes);    // whole text, nothing after it
//   if (!v) show(v.error().text());                       // "expected value at line 1 column 1"
//   std::string s = json::write(*v);                      // compact; json::Style::Pretty for files
// Object keys of a generic value are kept sorted by byte order at every depth; a key
// given twice keeps the last value.
//
// Records: declare the fields once, in their order; reading takes an object (any key
// order, unknown keys skipped, a known key twice is an error) or an array of the values
// in field order (missing trailing ones take their defaults); writing follows the order.
//   struct Endpoint {
//     std::uint16_t port = 0;
//     std::string token;
//     static const json::Record<Endpoint>& json_record() {
//       static const auto r = json::Record<Endpoint>("Endpoint")
//                                 .field("port", &Endpoint::port, json::required)
//                                 .field("token", &Endpoint::token, json::required);
//       return r;
//     }
//   };
//   json::Parsed<Endpoint> e = json::read<Endpoint>(bytes);   // "missing field `token` at ..."
//   std::string line = json::write(endpoint);
// Field types: std::string, bool, the integer types (checked against their width),
// double, std::optional<T> (null or absent), std::vector<T>, std::array<T, N>,
// std::deque<T>, std::pair<A, B>, std::filesystem::path (its UTF-8 text), json::Value, records as above, and enumerations whose values are
// 0..n-1 with a `json_names(E)` found by lookup that returns their names in order.
// Faults read like serde_json's: the description, then " at line L column C".
#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kvd::json {

// A reader fault: the description, and the position just after the last byte looked at
// (line 0 when the fault has none).
struct Fault {
  std::string what;
  std::size_t line = 0;
  std::size_t column = 0;

  std::string text() const;
  Error error() const { return Error::message(text()); }
  friend bool operator==(const Fault&, const Fault&) = default;
};

template <class T>
using Parsed = std::expected<T, Fault>;
using Checked = std::expected<void, Fault>;

class Value {
 public:
  enum class Type : unsigned char { Null, Bool, Uint, Int, Double, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I n) {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        v_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_number() const { return type() == Type::Uint || type() == Type::Int || type() == Type::Double; }

  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }
  // A number that fits; a double never converts to an integer.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;

  // The member of an object, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;
  // The member of an object, added as null when missing; a null turns into an object.
  Value& operator[](std::string_view key);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  friend class Writer;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// The reader over a whole text held in memory. Each read skips white space first.
// Record and container codecs are built from these steps; most code only needs
// json::parse and json::read.
class Reader {
 public:
  // Arrays and objects may nest max_depth levels deep; one more is a fault.
  explicit Reader(std::string_view text, int max_depth = kMaxDepth) : in_(text), depth_left_(max_depth + 1) {}
  static constexpr int kMaxDepth = 127;

  Parsed<Value> value();
  // Checks that a well-formed value follows and steps over it, at any depth.
  Checked skip();
  Parsed<std::string> string(std::string_view expected = "a string");
  Parsed<bool> boolean();
  Parsed<std::uint64_t> unsigned_int(std::uint64_t max, std::string_view expected);
  Parsed<std::int64_t> signed_int(std::int64_t min, std::int64_t max, std::string_view expected);
  Parsed<double> number();
  // True when a null was read; otherwise nothing is consumed but white space.
  Parsed<bool> null_here();
  // The index of a unit variant's name in names.
  Parsed<std::size_t> variant(std::span<const std::string_view> names);
  // Only white space may follow.
  Checked end();
  // How far the reader has come, in bytes from the start of the text.
  std::size_t offset() const { return pos_; }

  // Containers. begin gives '[' or '{' (whichever the caller accepts) and counts the
  // nesting; after the elements, finish closes the container and fills in the position
  // of an element fault that has none.
  enum Accept : unsigned { Arrays = 1, Objects = 2 };
  Parsed<char> begin(std::string_view expected, unsigned accept);
  struct Cursor {
    bool first = true;
  };
  // True when an element follows (not yet consumed).
  Parsed<bool> next_element(Cursor& c);
  // The next key, or nothing at the end of the object; then call colon().
  Parsed<std::optional<std::string>> next_key(Cursor& c);
  Checked colon();
  Checked finish(char open, Checked inner);

  // A fault without a position, for the codecs ("invalid length 2, expected ...").
  static Fault custom(std::string what) { return Fault{std::move(what), 0, 0}; }

 private:
  struct Number {
    enum Kind : unsigned char { U64, I64, F64 } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  int next() { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : -1; }
  void eat() { ++pos_; }
  int ws();
  Fault at(std::size_t index, std::string what) const;
  Fault error(std::string what) const { return at(pos_, std::move(what)); }
  Fault peek_error(std::string what) const;
  Fault fix(Fault f) const;
  Fault invalid_type_here(std::string_view expected);
  Checked ident(std::string_view rest);
  Parsed<Number> parse_number(bool positive);
  Parsed<Number> prim_number(std::string_view expected);
  Checked parse_str(std::string& out);
  Checked parse_escape(std::string& out);
  Parsed<std::uint16_t> hex4();
  Checked skip_str();
  Checked skip_integer();
  Checked end_seq();
  Checked end_map();
  Parsed<Value> value_at_depth();

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_left_;
};

enum class Style : unsigned char { Compact, Pretty };

// Writes one value into memory: compact, or pretty with two spaces a level.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : pretty_(style == Style::Pretty) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_int(std::uint64_t n);
  // Shortest text that reads back the same, always with a fraction or an exponent;
  // not finite gives null.
  void number(double d);
  // Bytes that are not UTF-8 are written as U+FFFD.
  void string(std::string_view s);
  void value(const Value& v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // A value that cannot be written (a path that is not UTF-8): the first reason is kept.
  void fail(std::string reason);
  const std::optional<std::string>& failure() const { return failure_; }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Room for a text of this many bytes, so a large one is not copied as it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void element();
  void newline();
  void quoted(std::string_view s);
  void escaped(std::string_view s);  // the part of a string after its plain ASCII
  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  std::vector<std::size_t> counts_;
  std::optional<std::string> failure_;
};

// The shortest round-trip text of a finite double, with ".0" or an exponent: 1.0, 1e100.
std::string format_double(double d);
// Whether the bytes are UTF-8 as JSON text must be (no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);

// ---- Records ----

enum FieldFlags : unsigned {
  optional = 0,
  required = 1,          // refused when missing, from an object ("missing field `k`") or an array
  last_wins = 2,         // a key given twice keeps the last value instead of being refused
  omit_empty = 4,        // not written when null, absent or empty (Value, optional, text, list)
  required_in_array = 8, // may be left out of an object, not off the end of an array
  object_only = 16,      // no place in the array form: a record's array keeps its length
};

template <class T>
struct Codec;

// The field list and the reading/writing procedure, independent of the record's type.
class RecordShape {
 public:
  explicit RecordShape(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 protected:
  struct Field {
    std::string key;
    unsigned flags;
    std::function<Checked(Reader&, void*)> read;
    std::function<void(Writer&, const void*)> write;
    std::function<bool(const void*)> is_null;
  };
  Checked read_into(Reader& r, void* record) const;
  void write_from(Writer& w, const void* record) const;
  std::vector<Field> fields_;

 private:
  Checked read_members(Reader& r, void* record) const;
  Checked read_elements(Reader& r, void* record) const;
  std::string name_;
};

template <class R>
class Record : public RecordShape {
 public:
  explicit Record(std::string name, std::function<R()> make_default = [] { return R{}; })
      : RecordShape(std::move(name)), make_default_(std::move(make_default)) {}

  template <class F>
  Record& field(std::string key, F R::*member, unsigned flags = optional) {
    Field f{std::move(key), flags,
            [member](Reader& r, void* rec) { return Codec<F>::read(r, static_cast<R*>(rec)->*member); },
            [member](Writer& w, const void* rec) { Codec<F>::write(w, static_cast<const R*>(rec)->*member); },
            [member](const void* rec) {
              const F& v = static_cast<const R*>(rec)->*member;
              if constexpr (requires { Codec<F>::is_null(v); })
                return Codec<F>::is_null(v);
              else if constexpr (requires { v.empty(); })
                return v.empty();
              else
                return false;
            }};
    fields_.push_back(std::move(f));
    return *this;
  }

  // Keys missing from the text keep the default record's values; on a fault `out` holds
  // a partly read record and must not be used.
  Checked read(Reader& r, R& out) const {
    out = make_default_();
    return read_into(r, &out);
  }
  void write(Writer& w, const R& rec) const { write_from(w, &rec); }

 private:
  std::function<R()> make_default_;
};

// ---- Codecs of the field types ----

template <>
struct Codec<std::string> {
  static Checked read(Reader& r, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static Checked read(Reader& r, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static Checked read(Reader& r, I& out) {
    if constexpr (std::is_signed_v<I>) {
      auto n = r.signed_int(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), integer_name<I>());
      if (!n) return std::unexpected(n.error());
      out = static_cast<I>(*n);
    } else {
      auto n = r.unsigned_int(std::numeric_limits<I>::max(), integer_name<I>());
      if (!n) return std::unexpected(n.error());
      out = static_cast<I>(*n);
    }
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.integer(v);
    else
      w.unsigned_int(v);
  }
};

template <>
struct Codec<double> {
  static Checked read(Reader& r, double& out);
  static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<Value> {
  static Checked read(Reader& r, Value& out);
  static void write(Writer& w, const Value& v) { w.value(v); }
  static bool is_null(const Value& v) { return v.is_null(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Checked read(Reader& r, std::optional<T>& out) {
    auto null = r.null_here();
    if (!null) return std::unexpected(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    T v{};
    if (auto st = Codec<T>::read(r, v); !st) return st;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static bool is_null(const std::optional<T>& v) { return !v.has_value(); }
};

// Reads one array, handing each element in turn to `element`, which reads it from `r`.
template <class Element>
Checked read_array(Reader& r, Element element) {
  auto open = r.begin("a sequence", Reader::Arrays);
  if (!open) return std::unexpected(open.error());
  Reader::Cursor c;
  auto elements = [&]() -> Checked {
    for (;;) {
      auto more = r.next_element(c);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto st = element(r); !st) return st;
    }
  };
  return r.finish('[', elements());
}

template <class T>
struct Codec<std::vector<T>> {
  static Checked read(Reader& r, std::vector<T>& out) {
    out.clear();
    return read_array(r, [&](Reader& in) -> Checked {
      T v{};
      if (auto st = Codec<T>::read(in, v); !st) return st;
      out.push_back(std::move(v));
      return {};
    });
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::deque<T>> {
  static Checked read(Reader& r, std::deque<T>& out) {
    std::vector<T> v;
    if (auto st = Codec<std::vector<T>>::read(r, v); !st) return st;
    out.assign(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    return {};
  }
  static void write(Writer& w, const std::deque<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// A path is its text; one that is not UTF-8 cannot be written.
template <>
struct Codec<std::filesystem::path> {
  static Checked read(Reader& r, std::filesystem::path& out);
  static void write(Writer& w, const std::filesystem::path& v);
  static bool is_null(const std::filesystem::path& v) { return v.empty(); }
};
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// Fixed-length sequences: fewer elements is "invalid length", more "trailing characters".
Checked read_exactly(Reader& r, std::string_view expected, std::size_t n,
                     const std::function<Checked(Reader&, std::size_t)>& element);

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Checked read(Reader& r, std::array<T, N>& out) {
    return read_exactly(r, "an array of length " + std::to_string(N), N,
                        [&](Reader& rr, std::size_t i) { return Codec<T>::read(rr, out[i]); });
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Checked read(Reader& r, std::pair<A, B>& out) {
    return read_exactly(r, "a tuple of size 2", 2, [&](Reader& rr, std::size_t i) {
      return i == 0 ? Codec<A>::read(rr, out.first) : Codec<B>::read(rr, out.second);
    });
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

template <class R>
concept HasRecord = requires { R::json_record(); };

template <HasRecord R>
struct Codec<R> {
  static Checked read(Reader& r, R& out) { return R::json_record().read(r, out); }
  static void write(Writer& w, const R& v) { R::json_record().write(w, v); }
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
  { json_names(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <NamedEnum E>
struct Codec<E> {
  static Checked read(Reader& r, E& out) {
    auto i = r.variant(json_names(E{}));
    if (!i) return std::unexpected(i.error());
    out = static_cast<E>(*i);
    return {};
  }
  static void write(Writer& w, E v) {
    std::span<const std::string_view> names = json_names(E{});
    w.string(names[static_cast<std::size_t>(v)]);
  }
};

// ---- Whole texts ----

// One generic value and nothing but white space after it.
Parsed<Value> parse(std::string_view text, int max_depth = Reader::kMaxDepth);

// The text of each element of one array (nothing but white space after it), each a
// well-formed value, for a list read element by element: a bad one costs only itself.
Parsed<std::vector<std::string_view>> array_elements(std::string_view text);

template <class T>
Parsed<T> read(std::string_view text) {
  Reader r(text);
  T v{};
  if (auto st = Codec<T>::read(r, v); !st) return std::unexpected(st.error());
  if (auto st = r.end(); !st) return std::unexpected(st.error());
  return v;
}

template <class T>
std::string write(const T& v, Style style = Style::Compact) {
  Writer w(style);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace kvd::json
