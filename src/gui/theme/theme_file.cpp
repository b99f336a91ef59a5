/*
 * Reads themes from JSON and builds the list the program chooses from. Text is parsed into stored
 * forms that know which keys are required, then moved into the plain ThemeFile and Colors.
 * load_theme_list starts with the embedded themes and lets files from the resource folders replace
 * or extend them by id. A text that cannot be read is left out without stopping the rest.
 */
#include "gui/theme/theme_file.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/json.h"
#include "gui/i18n/i18n.h"
#include "gui/i18n/resource_files.h"

namespace kvd {
namespace embedded {
// The bound must match the definition; it also gives the array a complete type here, which the
// conversion to a span needs.
extern const std::string_view THEME_FILES[17];
}  // namespace embedded

namespace {

// The stored forms: every colour is required, and so are id, name, dark and colors.
struct StoredColors : Colors {
  static const json::Record<StoredColors>& json_record() {
    // &Colors::bg is a pointer to a member of the base, while the record wants one of
    // StoredColors; the cast is the standard base-to-derived conversion of member pointers.
    auto own = [](std::string Colors::*m) { return static_cast<std::string StoredColors::*>(m); };
    // Built on the first call and shared afterwards; the language makes that initialization
    // thread-safe.
    static const auto r = json::Record<StoredColors>("Colors")
                              .field("bg", own(&Colors::bg), json::required)
                              .field("panel", own(&Colors::panel), json::required)
                              .field("toolbar", own(&Colors::toolbar), json::required)
                              .field("line", own(&Colors::line), json::required)
                              .field("text", own(&Colors::text), json::required)
                              .field("sub", own(&Colors::sub), json::required)
                              .field("widget", own(&Colors::widget), json::required)
                              .field("hover", own(&Colors::hover), json::required)
                              .field("active", own(&Colors::active), json::required)
                              .field("selection", own(&Colors::selection), json::required)
                              .field("accent", own(&Colors::accent), json::required)
                              .field("accent2", own(&Colors::accent2), json::required)
                              .field("ok", own(&Colors::ok), json::required)
                              .field("warn", own(&Colors::warn), json::required)
                              .field("err", own(&Colors::err), json::required);
    return r;
  }
};

// Fields not marked as required keep the initial values given here when the JSON lacks them, so a
// theme without rounding gets 6.0.
struct StoredTheme {
  std::string id;
  std::string name;
  bool dark = false;
  std::string source;
  std::string license;
  double rounding = 6.0;  // any JSON number; narrowed to the theme's float
  std::string variant;
  StoredColors colors;
  static const json::Record<StoredTheme>& json_record() {
    static const auto r = json::Record<StoredTheme>("ThemeFile")
                              .field("id", &StoredTheme::id, json::required)
                              .field("name", &StoredTheme::name, json::required)
                              .field("dark", &StoredTheme::dark, json::required)
                              .field("source", &StoredTheme::source)
                              .field("license", &StoredTheme::license)
                              .field("rounding", &StoredTheme::rounding)
                              .field("variant", &StoredTheme::variant)
                              .field("colors", &StoredTheme::colors, json::required);
    return r;
  }
};

// A theme with a known id takes over the old one's place, so the order of the list does not
// change; a new id goes to the end.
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

std::optional<Colors> read_colors(std::string_view text) {
  auto stored = json::read<StoredColors>(text);
  if (!stored) return std::nullopt;
  // Copies just the Colors base out of the stored form.
  return static_cast<Colors>(*stored);
}

std::optional<ThemeFile> read_theme_file(std::string_view text) {
  auto stored = json::read<StoredTheme>(text);
  if (!stored) return std::nullopt;
  // A double beyond the float's range has no float value: clamp before narrowing.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // Converting a double outside the float's range is undefined behaviour. A rounding of 1e300
  // becomes the largest float here, and palette_from_theme later limits it to 14.
  stored->rounding = std::clamp(stored->rounding, -kFloatMax, kFloatMax);
  // The values are matched to the members of ThemeFile by position, so a change of their order
  // there must be repeated here.
  return ThemeFile{std::move(stored->id),      std::move(stored->name),
                   stored->dark,               std::move(stored->source),
                   std::move(stored->license), static_cast<float>(stored->rounding),
                   std::move(stored->variant), static_cast<Colors>(std::move(stored->colors))};
}

std::vector<ThemeFile> load_theme_list() {
  std::vector<ThemeFile> list;
  // Embedded themes are appended without looking for an equal id; only those from folders go
  // through put_theme.
  for (auto text : builtin_theme_texts()) {
    if (auto theme = read_theme_file(text)) list.push_back(std::move(*theme));
  }
  // Folders are taken in the order resource_dirs gives them, and the last theme with a given id
  // wins.
  for (const auto& dir : resource_dirs("themes")) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    // With an error code instead of exceptions, a missing or unreadable folder just ends the loop
    // and adds nothing more.
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (json_file_stem(it->path())) paths.push_back(it->path());
    }
    // Directory order is unspecified. Sorting by file name makes the list, and the winner between
    // two files with one id, the same on each run: with a.json and b.json, b.json wins.
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
      return a.filename().string() < b.filename().string();
    });
    for (const auto& path : paths) {
      auto text = read_text_file(path);
      // One unreadable file is skipped, and the others in the folder still load.
      if (!text) continue;
      if (auto theme = read_theme_file(*text)) put_theme(list, std::move(*theme));
    }
  }
  return list;
}

// Returning by value from a const reference makes the copy, so changes to the result do not reach
// the original list.
std::vector<ThemeFile> clone_theme_list(const std::vector<ThemeFile>& list) { return list; }

}  // namespace kvd
