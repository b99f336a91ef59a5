// Generic values: the reader's fault texts and positions, and the writer's exact output.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "base/json.h"

namespace kvd::json {
namespace {

// The unnamed namespace gives this type internal linkage, so a struct of the same name in another
// test source does not clash with it.
struct BadCase {
  std::string input;
  std::string fault;
};

// Repeats the opening character and closes nothing, so the nesting limit has to stop the reader
// before it reaches the end of the text.
std::string deep(std::size_t n, char open) { return std::string(n, open); }

TEST(JsonParse, FaultTextsAndPositions) {
  const BadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nulL", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e400", "number out of range at line 1 column 8"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"{\"\xc3\":1}", "invalid unicode code point at line 1 column 4"},
      {"{\n  \"a\": 1,\n  \"a\" 2\n}", "expected `:` at line 3 column 7"},
      {"\n\n x", "expected value at line 3 column 2"},
      {deep(128, '['), "recursion limit exceeded at line 1 column 128"},
      {deep(127, '[') + "{", "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = parse(c.input);
    // ASSERT leaves the test at the first input that is wrongly accepted, since reading error()
    // from a result that holds a value would not be valid.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), c.fault);
  }
}

TEST(JsonParse, NestingUpToTheLimit) {
  // 127 levels are the most that is accepted; one more bracket is the fault in the table above.
  // Writing the value back takes the writer to the same depth.
  std::string text = deep(127, '[') + std::string(127, ']');
  auto v = parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(write(*v), text);
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // The values sit on both sides of each limit. 18446744073709551615 is the largest Uint and one
  // more becomes a Double; -9223372036854775808 is the smallest integer and one less becomes a
  // Double. Too small an exponent, as in 1e-400, gives zero rather than a fault, and a zero
  // mantissa stays zero whatever its exponent.
  auto v = parse(R"([0, 18446744073709551615, 18446744073709551616, -9223372036854775808,
                    -9223372036854775809, -0, 1.0, 1E2, 2.5e-1, 1e-400, -1e-400, 0e99999999999])");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  const auto& a = *v->if_array();
  EXPECT_EQ(a[0].type(), Value::Type::Uint);
  EXPECT_EQ(a[1].as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a[2].type(), Value::Type::Double);
  // The exact comparison is sound because this number is 2 to the power 64, which a double holds
  // without rounding.
  EXPECT_EQ(a[2].as_f64(), 18446744073709551616.0);
  EXPECT_EQ(a[3].as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a[4].type(), Value::Type::Double);
  // A negative zero is no integer.
  EXPECT_EQ(a[5].type(), Value::Type::Double);
  // Comparison with == treats 0.0 and -0.0 as equal, so the sign bit is checked instead.
  EXPECT_TRUE(std::signbit(*a[5].as_f64()));
  EXPECT_EQ(a[6].type(), Value::Type::Double);
  EXPECT_EQ(a[7].as_f64(), 100.0);
  EXPECT_EQ(a[8].as_f64(), 0.25);
  EXPECT_EQ(a[9].as_f64(), 0.0);
  EXPECT_TRUE(std::signbit(*a[10].as_f64()));
  EXPECT_EQ(a[11].as_f64(), 0.0);
  // The kind survives writing, but the spelling does not: 1E2 comes back as 100.0 and 2.5e-1 as
  // 0.25.
  EXPECT_EQ(write(*v), "[0,18446744073709551615,1.8446744073709552e19,-9223372036854775808,"
                       "-9.223372036854776e18,-0.0,1.0,100.0,0.25,0.0,-0.0,0.0]");
}

TEST(JsonParse, StringsDecodeEscapes) {
  // In the raw string the backslashes reach the reader as they stand. The surrogate pair joins
  // into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which takes four bytes in
  // UTF-8. Hex digits may be in either case.
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "\u0000"])");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  const auto& a = *v->if_array();
  EXPECT_EQ(*a[0].if_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(*a[1].if_string(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(*a[2].if_string(), "\xf0\x9f\x98\x80");
  // Built by count because a plain "\0" literal would be taken as an empty string.
  EXPECT_EQ(*a[3].if_string(), std::string(1, '\0'));
}

TEST(JsonParse, LastDuplicateKeyWinsInGenericValues) {
  // A generic object replaces the earlier value, so a is 3, whereas a record reports a repeated
  // key as a fault unless the field is marked last_wins.
  auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v), R"({"a":3,"b":2})");
}

TEST(JsonWrite, KeysSortedByteOrderAtEveryDepth) {
  // Sorting goes by bytes, not by alphabet: the empty key comes first, "Z" (0x5a) comes before "a"
  // (0x61), and the two-byte é (0xc3 0xa9) comes last.
  auto v = parse("{\"b\":1,\"\xc3\xa9\":0,\"a\":{\"d\":[{\"z\":1,\"y\":2}],\"c\":2},\"Z\":0,\"\":5}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v), "{\"\":5,\"Z\":0,\"a\":{\"c\":2,\"d\":[{\"y\":2,\"z\":1}]},\"b\":1,\"\xc3\xa9\":0}");
  Value built;
  built["z"] = 1;
  // Indexing turns a null value into an object and adds the missing key, so a nested path can be
  // assigned in one step.
  built["m"]["b"] = true;
  built["m"]["a"] = nullptr;
  EXPECT_EQ(write(built), R"({"m":{"a":null,"b":true},"z":1})");
}

TEST(JsonWrite, PrettyFormByteForByte) {
  auto v = parse(R"({"d":{"f":true,"e":null},"c":[],"b":{},"a":[1,"x",{},[2]],"g":-3})");
  ASSERT_TRUE(v.has_value());
  // Empty lists and objects stay on one line at any level, while a list of a single element is
  // still broken up.
  EXPECT_EQ(write(*v, Style::Pretty),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    {},\n"
            "    [\n"
            "      2\n"
            "    ]\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": null,\n"
            "    \"f\": true\n"
            "  },\n"
            "  \"g\": -3\n"
            "}");
  EXPECT_EQ(write(Value(Value::Array{}), Style::Pretty), "[]");
  EXPECT_EQ(write(Value(Value::Object{}), Style::Pretty), "{}");
  EXPECT_EQ(write(Value("top"), Style::Pretty), "\"top\"");
}

TEST(JsonWrite, StringEscapes) {
  std::string s = "q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xc3\xa9 \xe2\x80\xa8";
  // Appended separately, since a zero inside the literal would end the text there.
  s += '\0';
  EXPECT_EQ(write(Value(s)), "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xc3\xa9 \xe2\x80\xa8\\u0000\"");
}

TEST(JsonWrite, TextThatIsNotUtf8StaysReadable) {
  // Each bad byte becomes its own replacement character. 0xc3 opens a two-byte sequence, but the b
  // after it cannot continue one, so b is kept. The literal is split because b would otherwise be
  // read as a further hex digit.
  std::string written = write(Value("a\xff\xc3" "b"));
  EXPECT_EQ(written, "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"");
  EXPECT_TRUE(parse(written).has_value());
}

TEST(JsonWrite, FloatsShortestWithFractionOrExponent) {
  // The cases bracket the switch between plain and exponent form: 1e15 is written in full and 1e16
  // is not, 0.00001 is plain and 1e-6 is not. The last value cannot be held by a double and has
  // already been rounded to 9007199254740992 before the writer sees it.
  struct {
    double d;
    const char* text;
  } const cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {2.0 / 3.0, "0.6666666666666666"},
      {12.34, "12.34"},
      {1234567.0, "1234567.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e100, "1e100"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write(Value(c.d)), c.text);
  }
  // JSON has no spelling for infinity or NaN, so these become null and do not read back as
  // numbers.
  EXPECT_EQ(write(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write(Value(-std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write(Value(std::numeric_limits<double>::quiet_NaN())), "null");
}

// Random bit patterns: every finite double is written so that it reads back exactly.
TEST(JsonWrite, FloatsRoundTripOnRandomBits) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Taking raw bits spreads the samples over the whole range of exponents, very small and very
    // large ones included.
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    // Without a point or an exponent the text would read back as an integer and lose its kind.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Bits are compared because == would let a lost minus sign on zero go unnoticed.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back->as_f64()), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

// Mangled documents never crash the reader; a fault always carries a position, and
// what is accepted writes back into a text that parses to the same value.
TEST(JsonParse, MangledInputsFailCleanly) {
  const std::string seed = R"({"a":[1,-2.5e3,"x\u00e9\n",true,null,{"b":{}}],"c":"\ud83d\ude00"})";
  std::mt19937 rng(11);
  // Mixes structural characters, number parts and letters of the literals, so that many edits stay
  // near valid JSON, with a control byte and a byte that is never valid UTF-8.
  const std::string alphabet = "{}[],:\"\\ -+.eE0123456789truefalsn\x01\xff";
  for (int i = 0; i < 5000; ++i) {
    std::string s = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // The position may equal the length, which lets an insertion append. Erasing and replacing
      // have no byte there, so they check first and that edit then does nothing.
      std::size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default:
          if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()];
      }
    }
    auto v = parse(s);
    if (!v) {
      // Lines count from 1, so a zero here would mean a fault without a position.
      ASSERT_GE(v.error().line, 1u) << s;
      continue;
    }
    auto again = parse(write(*v));
    ASSERT_TRUE(again.has_value()) << s;
    // The two written texts are compared, not the text with s, because the first writing already
    // changes layout, key order and number spelling.
    ASSERT_EQ(write(*again), write(*v)) << s;
  }
}

TEST(JsonValue, AccessorsAndEquality) {
  // A signed literal that is not negative is stored as Uint, so 5 and an unsigned 5 are equal,
  // while 5.0 is of another kind and is not. Reading as a double works from an integer, but a
  // float does not read as an integer even when it is whole.
  Value v = 5;
  EXPECT_EQ(v.type(), Value::Type::Uint);
  EXPECT_EQ(v.as_i64(), 5);
  EXPECT_EQ(v.as_f64(), 5.0);
  EXPECT_EQ(Value(-5).type(), Value::Type::Int);
  EXPECT_FALSE(Value(-5).as_u64());
  EXPECT_FALSE(Value(5.0).as_u64());
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
  EXPECT_NE(Value(5), Value(5.0));
  auto o = parse(R"({"k":"v"})");
  ASSERT_TRUE(o.has_value());
  ASSERT_NE(o->find("k"), nullptr);
  EXPECT_EQ(*o->find("k")->if_string(), "v");
  EXPECT_EQ(o->find("missing"), nullptr);
  // Looking up a key in a value that is no object gives null, the same answer as for a missing
  // key.
  EXPECT_EQ(Value("s").find("k"), nullptr);
}

TEST(JsonUtf8, Validity) {
  EXPECT_TRUE(valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // One example of each way to be invalid: overlong forms of two and three bytes, a surrogate, a
  // code point above U+10FFFF, a sequence cut short, a continuation byte on its own, and a byte
  // that UTF-8 never uses.
  for (std::string_view bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80", "\xff"})
    EXPECT_FALSE(valid_utf8(bad)) << bad.size();
}

}  // namespace
}  // namespace kvd::json
