#include "gui/theme/theme_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "gui/i18n/i18n.h"

namespace kvd {
namespace embedded {
extern const std::string_view THEME_FILES[17];
}  // namespace embedded

namespace {

using Kind = JsonValue::Kind;

constexpr std::array<std::string_view, 15> COLOR_KEYS = {
    "bg", "panel", "toolbar", "line", "text", "sub", "widget", "hover",
    "active", "selection", "accent", "accent2", "ok", "warn", "err"};

std::array<std::string*, 15> color_slots(Colors& c) {
  return {&c.bg, &c.panel, &c.toolbar, &c.line, &c.text, &c.sub, &c.widget, &c.hover,
          &c.active, &c.selection, &c.accent, &c.accent2, &c.ok, &c.warn, &c.err};
}

enum Field { Id, Name, Dark, Source, License, Rounding, Variant, ColorsField, FieldCount };
constexpr std::array<std::string_view, FieldCount> FIELD_KEYS = {
    "id", "name", "dark", "source", "license", "rounding", "variant", "colors"};

bool read_field(ThemeFile& theme, int field, const JsonValue& v) {
  auto text = [&](std::string& out) {
    if (v.kind != Kind::String) return false;
    out = v.text;
    return true;
  };
  switch (field) {
    case Id: return text(theme.id);
    case Name: return text(theme.name);
    case Dark:
      if (v.kind != Kind::Bool) return false;
      theme.dark = v.boolean;
      return true;
    case Source: return text(theme.source);
    case License: return text(theme.license);
    case Rounding:
      if (v.kind != Kind::Number) return false;
      theme.rounding = static_cast<float>(v.number);
      return true;
    case Variant: return text(theme.variant);
    case ColorsField: {
      auto colors = read_colors(v);
      if (!colors) return false;
      theme.colors = std::move(*colors);
      return true;
    }
  }
  return false;
}

void put_theme(std::vector<ThemeFile>& list, ThemeFile theme) {
  auto same = std::find_if(list.begin(), list.end(), [&](const ThemeFile& t) { return t.id == theme.id; });
  if (same != list.end()) {
    *same = std::move(theme);
  } else {
    list.push_back(std::move(theme));
  }
}

}  // namespace

std::span<const std::string_view> builtin_theme_texts() { return embedded::THEME_FILES; }

std::optional<Colors> read_colors(const JsonValue& value) {
  Colors colors;
  auto slots = color_slots(colors);
  if (value.kind == Kind::Array) {
    if (value.items.size() != COLOR_KEYS.size()) return std::nullopt;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (value.items[i].kind != Kind::String) return std::nullopt;
      *slots[i] = value.items[i].text;
    }
    return colors;
  }
  if (value.kind != Kind::Object) return std::nullopt;
  std::array<bool, 15> seen{};
  for (const auto& [key, v] : value.members) {
    auto it = std::find(COLOR_KEYS.begin(), COLOR_KEYS.end(), key);
    if (it == COLOR_KEYS.end()) continue;
    auto i = static_cast<std::size_t>(it - COLOR_KEYS.begin());
    if (seen[i] || v.kind != Kind::String) return std::nullopt;
    seen[i] = true;
    *slots[i] = v.text;
  }
  if (!std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) return std::nullopt;
  return colors;
}

std::optional<ThemeFile> read_theme_file(std::string_view text) {
  auto doc = parse_json_doc(text);
  if (!doc) return std::nullopt;
  ThemeFile theme;
  if (doc->kind == Kind::Array) {
    if (doc->items.size() != FieldCount) return std::nullopt;
    for (int f = 0; f < FieldCount; ++f) {
      if (!read_field(theme, f, doc->items[static_cast<std::size_t>(f)])) return std::nullopt;
    }
    return theme;
  }
  if (doc->kind != Kind::Object) return std::nullopt;
  std::array<bool, FieldCount> seen{};
  for (const auto& [key, v] : doc->members) {
    auto it = std::find(FIELD_KEYS.begin(), FIELD_KEYS.end(), key);
    if (it == FIELD_KEYS.end()) continue;
    auto f = static_cast<int>(it - FIELD_KEYS.begin());
    if (seen[static_cast<std::size_t>(f)]) return std::nullopt;
    seen[static_cast<std::size_t>(f)] = true;
    if (!read_field(theme, f, v)) return std::nullopt;
  }
  for (int required : {Id, Name, Dark, ColorsField}) {
    if (!seen[static_cast<std::size_t>(required)]) return std::nullopt;
  }
  return theme;
}

std::vector<ThemeFile> load_theme_list() {
  std::vector<ThemeFile> list;
  for (auto text : builtin_theme_texts()) {
    if (auto theme = read_theme_file(text)) list.push_back(std::move(*theme));
  }
  for (const auto& dir : resource_dirs("themes")) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (json_file_stem(it->path())) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
      return a.filename().string() < b.filename().string();
    });
    for (const auto& path : paths) {
      auto text = read_text_file(path);
      if (!text) continue;
      if (auto theme = read_theme_file(*text)) put_theme(list, std::move(*theme));
    }
  }
  return list;
}

std::vector<ThemeFile> clone_theme_list(const std::vector<ThemeFile>& list) { return list; }

}  // namespace kvd
