// Records: object or array form, defaults, width checks and the exact fault texts.
#include <gtest/gtest.h>

#include "base/json.h"

namespace kvd::json {
namespace {

// A message of seven optional texts.
struct Msg {
  std::string type, url, referrer, filename, cookies, user_agent, title;
  static const Record<Msg>& json_record() {
    // The record is a function-local static, built on the first call, so the returned reference
    // stays valid for later calls. None of these fields carries a flag, so an empty object or
    // array is still a full Msg.
    static const auto r = Record<Msg>("Msg")
                              .field("type", &Msg::type)
                              .field("url", &Msg::url)
                              .field("referrer", &Msg::referrer)
                              .field("filename", &Msg::filename)
                              .field("cookies", &Msg::cookies)
                              .field("userAgent", &Msg::user_agent)
                              .field("title", &Msg::title);
    return r;
  }
};

struct Endpoint {
  // The member's type sets the accepted range: 65535 reads, while 65536 faults with "expected
  // u16".
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;
  static const Record<Endpoint>& json_record() {
    // With each field required, an object that lacks several reports the first one in this order:
    // {} names port, and {"port":1,"token":"x"} names pid. A short array has no names to report
    // and gives its length instead.
    static const auto r = Record<Endpoint>("Endpoint")
                              .field("port", &Endpoint::port, required)
                              .field("token", &Endpoint::token, required)
                              .field("pid", &Endpoint::pid, required);
    return r;
  }
};

struct Reply {
  bool ok = false;
  std::string error;
  Value data;
  static const Record<Reply>& json_record() {
    // The flags differ in what they govern. An absent error reads as empty text and is still
    // written as "error":"", whereas omit_empty on data drops the key from the output when the
    // value is null.
    static const auto r = Record<Reply>("Reply")
                              .field("ok", &Reply::ok, required)
                              .field("error", &Reply::error)
                              .field("data", &Reply::data, omit_empty);
    return r;
  }
};

enum class Mode { Off, Slow, Fast };
// The names must stand in the order of the enumerators, since the list carries no values and
// position is the one link between the two. "Fast" at index 2 has to mean Mode::Fast.
constexpr std::array<std::string_view, 3> kModeNames{"Off", "Slow", "Fast"};
// The argument's value is ignored; its type picks the overload for this enum. The span views a
// constexpr array with static storage, so it outlives the call.
std::span<const std::string_view> json_names(Mode) { return kModeNames; }

// Two variants get their own wording: a bad name here faults with "expected `Left` or `Right`",
// while the three of Mode are listed after "expected one of".
enum class Pair { Left, Right };
constexpr std::array<std::string_view, 2> kPairNames{"Left", "Right"};
std::span<const std::string_view> json_names(Pair) { return kPairNames; }

struct Inner {
  std::uint8_t n = 0;
  // The initialiser doubles as the default on reading: {"n":1} leaves label at "unset", because no
  // default function is given to this record.
  std::string label = "unset";
  static const Record<Inner>& json_record() {
    static const auto r = Record<Inner>("Inner").field("n", &Inner::n, required).field("label", &Inner::label);
    return r;
  }
};

// Every kind of field, with a default record that differs from value-initialised members.
struct Settings {
  std::string name;
  double ratio = 0;
  std::int64_t offset = 0;
  std::uint64_t id = 0;
  // A JSON null reads as no value, and an integer goes through the u32 checks: the text "7" faults
  // with "expected u32", with no hint that null would do.
  std::optional<std::uint32_t> limit;
  Mode mode = Mode::Off;
  Pair side = Pair::Left;
  std::array<std::string, 3> three;
  std::vector<std::pair<std::string, std::uint64_t>> pairs;
  std::vector<Inner> inners;
  Inner inner;
  std::vector<std::string> tags;

  // Sets four of the twelve members and leaves the others to their initialisers. The values are
  // chosen to differ from those initialisers (ratio 1.5 against 0, Slow against Off), so a test
  // can tell whether the reader started from this record.
  static Settings make_default() {
    Settings s;
    s.name = "default";
    s.ratio = 1.5;
    s.mode = Mode::Slow;
    s.three = {"a", "b", "c"};
    return s;
  }
  static const Record<Settings>& json_record() {
    // Passing the function makes it the starting point of a read, in object and array form alike.
    // On tags, last_wins lets a repeated key replace the earlier list, while a second name is a
    // duplicate fault.
    static const auto r = Record<Settings>("Settings", &Settings::make_default)
                              .field("name", &Settings::name)
                              .field("ratio", &Settings::ratio)
                              .field("offset", &Settings::offset)
                              .field("id", &Settings::id)
                              .field("limit", &Settings::limit)
                              .field("mode", &Settings::mode)
                              .field("side", &Settings::side)
                              .field("three", &Settings::three)
                              .field("pairs", &Settings::pairs)
                              .field("inners", &Settings::inners)
                              .field("inner", &Settings::inner)
                              .field("tags", &Settings::tags, last_wins);
    return r;
  }
};

struct BadCase {
  std::string input;
  std::string fault;
};

// Checks that each input fails to read as T with exactly the given text, position included. A
// failed ASSERT returns from this helper alone, so the rest of the table is skipped but the
// calling test carries on.
template <class T>
void expect_faults(std::span<const BadCase> cases) {
  for (const auto& c : cases) {
    // Adds the input to any failure message, since the loop body is the same for each case.
    SCOPED_TRACE(c.input);
    auto v = read<T>(c.input);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), c.fault);
  }
}

TEST(JsonRecord, MessageFaults) {
  // Columns tell how far the reader had got. A wrong scalar is reported at its last byte: in
  // {"url":null} the null spans columns 8 to 11, hence 11. A wrong list or map is reported before
  // its bracket is taken, hence 7. A duplicate key is reported just before its colon, after any
  // blanks, hence 16 and 18. Values of unknown keys have texts of their own: [1,] under "x" gives
  // "expected value", not "trailing comma".
  const BadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"url":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"url":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"url":-2.5})", "invalid type: floating point `-2.5`, expected a string at line 1 column 11"},
      {R"({"url":true})", "invalid type: boolean `true`, expected a string at line 1 column 11"},
      {R"({"url":[]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"url":{}})", "invalid type: map, expected a string at line 1 column 7"},
      {R"({"url":"a","url":"b"})", "duplicate field `url` at line 1 column 16"},
      {R"({"url":"a", "url" :"b"})", "duplicate field `url` at line 1 column 18"},
      {R"(["1","2","3","4","5","6","7","8"])", "trailing characters at line 1 column 30"},
      {R"(["1",])", "trailing comma at line 1 column 6"},
      {R"(["1","2","3","4","5","6","7",])", "trailing comma at line 1 column 30"},
      {"5", "invalid type: integer `5`, expected struct Msg at line 1 column 1"},
      {R"("x\ty")", R"(invalid type: string "x\ty", expected struct Msg at line 1 column 6)"},
      {"null", "invalid type: null, expected struct Msg at line 1 column 4"},
      {R"({"type":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"type":"a"} {})", "trailing characters at line 1 column 14"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {"{\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
  };
  expect_faults<Msg>(cases);
}

TEST(JsonRecord, MessageForms) {
  // Two of seven elements are enough because no field is required; the missing tail keeps its
  // defaults.
  auto a = read<Msg>(R"(["download","http://a/b"])");
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->type, "download");
  EXPECT_EQ(a->url, "http://a/b");
  EXPECT_EQ(a->title, "");

  // Unknown keys go with their values, of any depth; the same unknown key may repeat.
  std::string nested = std::string(5000, '[') + std::string(5000, ']');
  auto o = read<Msg>(" {\"zz\":" + nested + ",\"userAgent\":\"UA\",\"Type\":1,\"zz\":{\"q\":[\"\\ud800\"]},\"type\":\"ping\"}\n");
  ASSERT_TRUE(o.has_value()) << o.error().text();
  EXPECT_EQ(o->type, "ping");
  EXPECT_EQ(o->user_agent, "UA");

  // A key written with an escape is the same key.
  auto e = read<Msg>(R"({"t\u0079pe":"bulk"})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->type, "bulk");

  // An empty array passes here, while the same text faults for Endpoint with "invalid length 0",
  // since that record has required fields.
  auto empty = read<Msg>("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->type, "");
}

TEST(JsonRecord, EndpointFaults) {
  // "Invalid value" means an integer outside the range, "invalid type" another kind of value.
  // Being whole does not help a float: 8.0 and 1e3 are both refused for u16. Faults come as soon
  // as they are met, so {"port":65536} reports the width and not the missing token, and the
  // repeated port is caught at its key, before its value 2 is read.
  const BadCase cases[] = {
      {R"({"port":1,"token":"x"})", "missing field `pid` at line 1 column 22"},
      {"{}", "missing field `port` at line 1 column 2"},
      {R"([1,"x"])", "invalid length 2, expected struct Endpoint with 3 elements at line 1 column 7"},
      {"[]", "invalid length 0, expected struct Endpoint with 3 elements at line 1 column 2"},
      {R"({"port":70000,"token":"x","pid":1})", "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
      {R"({"port":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 11"},
      {R"({"port":8.0})", "invalid type: floating point `8.0`, expected u16 at line 1 column 11"},
      {R"({"port":1e3})", "invalid type: floating point `1000.0`, expected u16 at line 1 column 11"},
      {R"({"port":"80"})", R"(invalid type: string "80", expected u16 at line 1 column 12)"},
      {R"({"port":null})", "invalid type: null, expected u16 at line 1 column 12"},
      {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"port":1,"token":"x","pid":1,"port":2})", "duplicate field `port` at line 1 column 36"},
      {"7", "invalid type: integer `7`, expected struct Endpoint at line 1 column 1"},
      {R"([1,"x",2,3])", "trailing characters at line 1 column 10"},
  };
  expect_faults<Endpoint>(cases);
}

TEST(JsonRecord, EndpointForms) {
  // Three spellings of one record: keys in any order, an array in registration order with blanks
  // around it, and an object with an unknown key in the middle.
  for (std::string_view text : {R"({"pid":42,"token":"ab","port":8080})", R"( [8080, "ab", 42] )",
                                R"({"port":8080,"x":null,"token":"ab","pid":42})"}) {
    SCOPED_TRACE(text);
    auto e = read<Endpoint>(text);
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_EQ(e->port, 8080);
    EXPECT_EQ(e->token, "ab");
    EXPECT_EQ(e->pid, 42u);
  }
  // The largest values of both widths still fit. The empty token also passes, because required
  // asks for the key to be present, not for text in it.
  auto top = read<Endpoint>(R"({"port":65535,"token":"","pid":4294967295})");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->port, 65535);
  EXPECT_EQ(top->pid, 4294967295u);

  Endpoint e{8080, "ab", 42};
  EXPECT_EQ(write(e), R"({"port":8080,"token":"ab","pid":42})");
  // The pretty form indents by two spaces, puts one space after the colon and ends without a
  // newline.
  EXPECT_EQ(write(e, Style::Pretty), "{\n  \"port\": 8080,\n  \"token\": \"ab\",\n  \"pid\": 42\n}");
}

TEST(JsonRecord, ReplyDataIsAnyValueAndOmittedWhenNull) {
  // A default Value is null, which counts as empty for omit_empty, so no data key appears in the
  // output below.
  Reply r{true, "", Value()};
  EXPECT_EQ(write(r), R"({"ok":true,"error":""})");
  auto data = parse(R"({"id":7,"b":[1.0,"x"]})");
  ASSERT_TRUE(data.has_value());
  r.data = *data;
  // Two orders meet in this text. The record's own keys follow registration, while the keys of the
  // generic value are sorted, so b precedes id although the input had id first. The 1.0 stays a
  // float.
  EXPECT_EQ(write(r), R"({"ok":true,"error":"","data":{"b":[1.0,"x"],"id":7}})");

  auto back = read<Reply>(R"({"data":null,"ok":false,"error":"anahtar yanlis"})");
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->ok);
  // An explicit null and an absent key end up the same here, so the difference is lost when the
  // reply is written again.
  EXPECT_TRUE(back->data.is_null());

  const BadCase cases[] = {
      {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {R"({"ok":"true"})", R"(invalid type: string "true", expected a boolean at line 1 column 12)"},
      {"{}", "missing field `ok` at line 1 column 2"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      // The record takes one level of nesting, so its data may nest 126 more.
      {"{\"data\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 135"},
  };
  expect_faults<Reply>(cases);
  // One level for the record and 126 for the data make 127, the deepest that is accepted. The key
  // ok must be present because a required field would otherwise fail the read.
  auto deepest = read<Reply>("{\"ok\":true,\"data\":" + std::string(126, '[') + std::string(126, ']') + "}");
  EXPECT_TRUE(deepest.has_value());
}

TEST(JsonRecord, FieldKindsAndDefaults) {
  // With no keys at all the result is the default record, which shows in ratio 1.5 and Mode::Slow;
  // the member initialisers would give 0 and Off.
  auto d = read<Settings>("{}");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->name, "default");
  EXPECT_EQ(d->ratio, 1.5);
  EXPECT_EQ(d->mode, Mode::Slow);
  EXPECT_EQ(d->three[2], "c");

  // Covers the accepted spellings at once: an integer for a double, null for an empty optional, an
  // enum as text or as {"Right":null}, pairs as two-element arrays, and inner records as object or
  // array within the same list. The line breaks in the raw string are plain blanks to the reader.
  auto s = read<Settings>(R"({"name":"n","ratio":5,"offset":-9223372036854775808,"id":18446744073709551615,
      "limit":null,"mode":"Fast","side":{"Right":null},"three":["x","y","z"],"pairs":[["a",1],["b",2]],
      "inners":[{"n":1},[2,"two"]],"inner":{"label":"l","n":255},"tags":["a"],"tags":["b","c"]})");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->ratio, 5.0);
  EXPECT_EQ(s->offset, INT64_MIN);
  EXPECT_EQ(s->id, UINT64_MAX);
  EXPECT_FALSE(s->limit.has_value());
  EXPECT_EQ(s->mode, Mode::Fast);
  EXPECT_EQ(s->side, Pair::Right);
  EXPECT_EQ(s->three[1], "y");
  ASSERT_EQ(s->pairs.size(), 2u);
  EXPECT_EQ(s->pairs[1], (std::pair<std::string, std::uint64_t>{"b", 2}));
  ASSERT_EQ(s->inners.size(), 2u);
  // The first element gave no label and keeps the initialiser of Inner; the second came as an
  // array, [2,"two"], and filled it by position.
  EXPECT_EQ(s->inners[0].label, "unset");
  EXPECT_EQ(s->inners[1].label, "two");
  EXPECT_EQ(s->inner.n, 255);
  // This field keeps the last of repeated keys.
  EXPECT_EQ(s->tags, (std::vector<std::string>{"b", "c"}));

  // Three elements fill name, ratio and offset. The fields after them come from make_default, so
  // mode is Slow and not Off. 2.5e1 reads as 25.0.
  auto arr = read<Settings>(R"(["n", 2.5e1, -1])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->ratio, 25.0);
  EXPECT_EQ(arr->offset, -1);
  EXPECT_EQ(arr->mode, Mode::Slow);

  auto lim = read<Settings>(R"({"limit":7})");
  ASSERT_TRUE(lim.has_value());
  EXPECT_EQ(lim->limit, 7u);
}

TEST(JsonRecord, FieldKindFaults) {
  // The kind of number is settled before the width check. 9223372036854775808 still fits an
  // unsigned 64-bit integer, so offset reports an invalid value; 18446744073709551616 does not and
  // has become a float, so id reports an invalid type. The same holds for -0, a float. An enum
  // takes text or an object, and anything else gives "expected value". The last case fills the
  // twelve fields and trips on a thirteenth element.
  const BadCase cases[] = {
      {R"({"three":["a","b"]})", "invalid length 2, expected an array of length 3 at line 1 column 18"},
      {R"({"three":["a","b","c","d"]})", "trailing characters at line 1 column 23"},
      {R"({"three":"abc"})", R"(invalid type: string "abc", expected an array of length 3 at line 1 column 14)"},
      {R"({"pairs":[["a",1],["b"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 23"},
      {R"({"pairs":[["a",1,2]]})", "trailing characters at line 1 column 18"},
      {R"({"pairs":[[1,1]]})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"pairs":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"mode":"Medium"})", "unknown variant `Medium`, expected one of `Off`, `Slow`, `Fast` at line 1 column 16"},
      {R"({"side":"Up"})", "unknown variant `Up`, expected `Left` or `Right` at line 1 column 12"},
      {R"({"mode":1})", "expected value at line 1 column 9"},
      {R"({"mode":null})", "expected value at line 1 column 9"},
      {R"({"side":{"Right":1}})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"ratio":1e400})", "number out of range at line 1 column 14"},
      {R"({"ratio":"1"})", R"(invalid type: string "1", expected f64 at line 1 column 12)"},
      {R"({"offset":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {R"({"id":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 26"},
      {R"({"id":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 8"},
      {R"({"limit":"7"})", R"(invalid type: string "7", expected u32 at line 1 column 12)"},
      {R"({"inner":{"n":true}})", "invalid type: boolean `true`, expected u8 at line 1 column 18"},
      {R"({"inner":{}})", "missing field `n` at line 1 column 11"},
      {R"({"inner":{"n":256}})", "invalid value: integer `256`, expected u8 at line 1 column 17"},
      {R"({"inners":[{"n":1},[]]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 21"},
      {R"({"inner":3})", "invalid type: integer `3`, expected struct Inner at line 1 column 10"},
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {R"(["n",1,2,3,null,"Off","Left",["a","b","c"],[],[],{"n":1},[],4])", "trailing characters at line 1 column 61"},
  };
  expect_faults<Settings>(cases);
}

TEST(JsonRecord, WritingFollowsFieldOrder) {
  Settings s = Settings::make_default();
  s.limit = 3;
  s.pairs = {{"h", 2}};
  s.inners = {Inner{1, "x"}};
  // The empty list is still written as "tags":[], because this field has last_wins and not
  // omit_empty.
  s.tags = {};
  // Members that equal their defaults, such as offset 0, are written too. Enums come out as names,
  // and pairs as two-element arrays.
  EXPECT_EQ(write(s),
            R"({"name":"default","ratio":1.5,"offset":0,"id":0,"limit":3,"mode":"Slow","side":"Left",)"
            R"("three":["a","b","c"],"pairs":[["h",2]],"inners":[{"n":1,"label":"x"}],)"
            R"("inner":{"n":0,"label":"unset"},"tags":[]})");
  // A vector of records can be written directly, without a record around it.
  EXPECT_EQ(write(std::vector<Inner>{Inner{1, "x"}, Inner{2, "y"}}, Style::Pretty),
            "[\n"
            "  {\n"
            "    \"n\": 1,\n"
            "    \"label\": \"x\"\n"
            "  },\n"
            "  {\n"
            "    \"n\": 2,\n"
            "    \"label\": \"y\"\n"
            "  }\n"
            "]");
  // An empty list stays on one line even in the pretty style.
  EXPECT_EQ(write(std::vector<Inner>{}, Style::Pretty), "[]");
  auto back = read<Settings>(write(s, Style::Pretty));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Settings has no equality operator, so the round trip is compared through the compact text.
  // That also shows the reader does not depend on the layout it was given.
  EXPECT_EQ(write(*back), write(s));
}

// A record whose optional size may leave an object but not the end of an array, and
// whose lists and texts are written only when they hold something.
struct Row {
  std::uint64_t id = 0;
  // With no value this is written as null, so the key stays in the output and later fields do not
  // shift in meaning.
  std::optional<std::uint64_t> size;
  std::filesystem::path dest;
  std::vector<std::string> mirrors;
  std::string sha;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> log;
  static const Record<Row>& json_record() {
    // required_in_array splits the two forms: {"id":1} is accepted without a size, but [1] is not.
    // omit_empty on mirrors and sha acts on writing and does not make them required on reading.
    static const auto r = Record<Row>("Row")
                              .field("id", &Row::id, required)
                              .field("size", &Row::size, required_in_array)
                              .field("dest", &Row::dest)
                              .field("mirrors", &Row::mirrors, omit_empty)
                              .field("sha", &Row::sha, omit_empty)
                              .field("log", &Row::log);
    return r;
  }
};

TEST(JsonRecord, ArrayRequiredAndOmittedWhenEmpty) {
  auto o = read<Row>(R"({"id":1})");
  ASSERT_TRUE(o.has_value());
  EXPECT_FALSE(o->size.has_value());
  // The null counts as the second element, so the array is long enough; the four fields after size
  // may be left off.
  auto a = read<Row>("[1,null]");
  ASSERT_TRUE(a.has_value());
  // The fault for [1] names 6 elements, the full field count, although two would have sufficed.
  const BadCase cases[] = {
      {"[1]", "invalid length 1, expected struct Row with 6 elements at line 1 column 3"},
      {R"({"id":1,"dest":7})", "invalid type: integer `7`, expected path string at line 1 column 16"},
  };
  expect_faults<Row>(cases);

  Row r;
  r.id = 2;
  // The path is written as UTF-8, with é left unescaped.
  r.dest = "/d/é";
  r.log = {{5, 6}};
  EXPECT_EQ(write(r), R"({"id":2,"size":null,"dest":"/d/é","log":[[5,6]]})");
  r.mirrors = {"m"};
  r.sha = "s";
  // Once filled, mirrors and sha appear at their registered places between dest and log, not at
  // the end.
  EXPECT_EQ(write(r), R"({"id":2,"size":null,"dest":"/d/é","mirrors":["m"],"sha":"s","log":[[5,6]]})");
  auto back = read<Row>(write(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->log, r.log);
  EXPECT_EQ(back->dest, r.dest);
}

TEST(JsonRecord, PathThatIsNotUtf8CannotBeWritten) {
  Row r;
  // The byte 0xff occurs nowhere in valid UTF-8, so this path has no JSON text.
  r.dest = std::filesystem::path("/d/\xff");
  Writer w(Style::Pretty);
  // The codec is called directly because the failure is kept in the Writer and is asked for after
  // the call.
  Codec<Row>::write(w, r);
  ASSERT_TRUE(w.failure().has_value());
  EXPECT_EQ(*w.failure(), "path contains invalid UTF-8 characters");
  // A second Writer is used for the good path, so that the failure recorded in the first one
  // cannot affect the result.
  Writer fine;
  r.dest = "/d/ok";
  Codec<Row>::write(fine, r);
  EXPECT_FALSE(fine.failure().has_value());
}

}  // namespace
}  // namespace kvd::json
