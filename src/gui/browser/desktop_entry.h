#pragma once
// freedesktop.org desktop entries: the [Desktop Entry] group of a .desktop file,
// written with the format's escapes and read back the same way.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd::browser {

// Keys in the order they are written; values as the reader should see them.
struct DesktopEntry {
  std::vector<std::pair<std::string, std::string>> keys;

  const std::string* find(std::string_view key) const;
  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// "[Desktop Entry]" and one "key=value" line per key, values escaped (\\ \n \t \r,
// a leading space as \s).
std::string write_desktop_entry(const DesktopEntry& entry);

// The keys of the [Desktop Entry] group, unescaped; localised keys (Name[de]) and
// other groups are skipped. Nothing when the group is missing.
std::optional<DesktopEntry> read_desktop_entry(std::string_view text);

// One argument of an Exec line, as the value reads before the string escapes:
// always in double quotes, with " ` $ \ escaped and % doubled, so a path with
// spaces or shell characters stays one literal argument.
std::string exec_argument(std::string_view arg);

}  // namespace kvd::browser
