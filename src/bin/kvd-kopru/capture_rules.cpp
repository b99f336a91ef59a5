/*
 * Reads the settings file and picks out what the browser extension needs to know. A list is stored
 * there as one text, which is cut into clean lower-case entries before it goes out as an array.
 * Every failure on the way ends as null for the keys concerned, so the caller gets the same three
 * keys either way.
 */
#include "bin/kvd-kopru/capture_rules.h"

#include "base/files.h"
#include "base/text.h"
#include "ipc/data_dir.h"

namespace kvd {

namespace {

// A missing key or a value that is no string gives null, while a string without entries, such as "
// ;", gives an empty array.
json::Value list_setting(const json::Value* settings, std::string_view key) {
  const json::Value* v = settings ? settings->find(key) : nullptr;
  const std::string* text = v ? v->if_string() : nullptr;
  if (!text) return nullptr;
  json::Value::Array out;
  for (auto& entry : split_setting_list(*text)) out.emplace_back(std::move(entry));
  return out;
}

}  // namespace

std::vector<std::string> split_setting_list(std::string_view list) {
  std::vector<std::string> out;
  auto take = [&](std::string_view piece) {
    piece = trim_unicode_space(piece);
    while (piece.starts_with('.')) piece.remove_prefix(1);
    if (piece.empty()) return;
    std::string lower = lower_unicode(piece);
    if (!lower.empty()) out.push_back(std::move(lower));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::string_view(" ,;\n\r\t").find(list[i]) == std::string_view::npos) continue;
    take(list.substr(start, i - start));
    start = i + 1;
  }
  // The piece after the last separator, or the whole text when there is none; "MP4 ..iso;" ends
  // here with an empty piece, which is dropped.
  take(list.substr(start));
  return out;
}

json::Value capture_rules() { return capture_rules(data_dir() / "settings.json"); }

json::Value capture_rules(const std::filesystem::path& settings_file) {
  std::optional<json::Value> settings;
  if (auto text = read_file(settings_file); text && json::valid_utf8(*text))
    if (auto parsed = json::parse(*text); parsed && parsed->if_object()) settings = std::move(*parsed);
  const json::Value* s = settings ? &*settings : nullptr;

  json::Value min_mb = nullptr;
  if (const json::Value* v = s ? s->find("capture_min_mb") : nullptr) min_mb = *v;
  return json::Value::Object{
      {"exts", list_setting(s, "capture_exts")}, {"minMb", std::move(min_mb)}, {"skip", list_setting(s, "skip_sites")}};
}

}  // namespace kvd
