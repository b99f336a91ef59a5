/*
 * Turns JSON text into a JsonValue tree through the parser's event callbacks, and has helpers for
 * reading files and taking the stem of their names. TreeBuilder keeps the open containers on a
 * stack: put attaches a finished value to the innermost one, or makes it the root when none is
 * open. A parse that fails midway yields nothing, so callers do not see a partial tree.
 */
#include "gui/i18n/json_doc.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kvd {
namespace {

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;

  bool null() override { return put(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Bool;
    j.boolean = v;
    return put(std::move(j));
  }
  // Integers become doubles, so beyond 2^53 they may be rounded: 9007199254740993 is stored as
  // 9007199254740992.
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::String;
    j.text = std::move(v);
    return put(std::move(j));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
  // The key arrives before its value and waits here until put or open takes it.
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
  bool end_array() override { return close(); }
  // Returning false stops the parse and makes sax_parse report failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool number(double v) {
    JsonValue j;
    j.kind = JsonValue::Kind::Number;
    j.number = v;
    return put(std::move(j));
  }
  // Values are built on a stack and attached to their parent when complete.
  bool put(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    JsonValue& parent = stack_.back().value;
    if (parent.kind == JsonValue::Kind::Object) {
      parent.members.emplace_back(std::move(pending_key_), std::move(v));
    } else {
      parent.items.push_back(std::move(v));
    }
    return true;
  }
  bool open(JsonValue::Kind kind) {
    Frame f;
    f.value.kind = kind;
    // Members of the new container will overwrite pending_key_, so its own key is parked in the
    // frame. In {"a":{"b":1}} "a" waits here while "b" is used, and close brings it back.
    f.key = std::move(pending_key_);
    stack_.push_back(std::move(f));
    return true;
  }
  bool close() {
    Frame f = std::move(stack_.back());
    // Popped before put, so that put sees the enclosing container as the parent. The parser pairs
    // each end with a start, so the stack is not empty here.
    stack_.pop_back();
    pending_key_ = std::move(f.key);
    return put(std::move(f.value));
  }

  struct Frame {
    JsonValue value;
    std::string key;
  };
  std::vector<Frame> stack_;
  std::string pending_key_;
};

}  // namespace

std::optional<JsonValue> parse_json_doc(std::string_view text) {
  // The library would skip a byte-order mark; these files must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  TreeBuilder builder;
  bool ok = false;
  try {
    // The two flags demand that the input ends after the value and make comments an error.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    // An exception that still gets out, such as a failed allocation, counts as a failed parse.
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(builder.root);
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// Cuts at the last dot only: "tr.user.json" gives "tr.user".
std::optional<std::string> json_file_stem(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) {
    return std::nullopt;
  }
  return name.substr(0, dot);
}

}  // namespace kvd
