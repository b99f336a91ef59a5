#pragma once
// Themes as stored: the built-in ones compiled in and the user's theme files.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace kvd {

struct Colors {
  std::string bg, panel, toolbar, line, text, sub, widget, hover, active, selection, accent,
      accent2, ok, warn, err;
  friend bool operator==(const Colors&, const Colors&) = default;
};

struct ThemeFile {
  std::string id;
  std::string name;
  bool dark = false;
  std::string source;
  std::string license;
  float rounding = 6.0f;
  std::string variant;
  Colors colors;
  friend bool operator==(const ThemeFile&, const ThemeFile&) = default;
};

// The built-in theme texts in list order.
std::span<const std::string_view> builtin_theme_texts();

// A theme text as an object or an array of its eight fields; nothing when rejected.
std::optional<ThemeFile> read_theme_file(std::string_view text);
// The "colors" value alone, as an object or an array of the 15 texts.
std::optional<Colors> read_colors(std::string_view text);

// The built-ins, then the user's files; a file replaces the theme of the same id.
std::vector<ThemeFile> load_theme_list();
std::vector<ThemeFile> clone_theme_list(const std::vector<ThemeFile>& list);

}  // namespace kvd
