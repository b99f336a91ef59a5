#pragma once
// A small JSON tree for the language and theme files. Unlike a map-based
// reader it keeps repeated object keys, so each reader decides whether the
// later one wins or the file is rejected.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd {

struct JsonValue {
  enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in file order, repeats kept
};

// Strict UTF-8 JSON: one value, only JSON white space around it; a byte-order
// mark, bad UTF-8 or anything after the value gives nothing.
std::optional<JsonValue> parse_json_doc(std::string_view text);

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// The name without its extension when the extension is exactly "json" and the
// last dot is not the name's first character (".json" and "a.JSON" give nothing).
std::optional<std::string> json_file_stem(const std::filesystem::path& path);

}  // namespace kvd
