/*
 * Converts an ordered list of keys and values into .desktop text and parses such text back. The
 * writer escapes each value, and the reader trims a line, drops what lies outside the main group,
 * then undoes the escapes. Exec quoting is a separate, inner layer: exec_argument runs first and
 * write_desktop_entry escapes its result again.
 */
#include "gui/browser/desktop_entry.h"

namespace kvd::browser {
namespace {

std::string escape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // The reader trims blanks around a value before unescaping, so a leading space survives only
      // as \s: " a" is written "\sa".
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\', out += v[i];  // ";" escapes of lists stay for the list reader
    }
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The first of several equal keys wins. The pointer refers into keys, so it is valid only until
// the list changes.
const std::string* DesktopEntry::find(std::string_view key) const {
  for (const auto& [k, v] : keys) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string write_desktop_entry(const DesktopEntry& entry) {
  std::string out = "[Desktop Entry]\n";
  for (const auto& [k, v] : entry.keys) out += k + "=" + escape_value(v) + "\n";
  return out;
}

std::optional<DesktopEntry> read_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false, seen = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_blanks(text.substr(i, end - i));
    i = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      seen = seen || in_group;
      continue;
    }
    if (!in_group) continue;
    // Only the first '=' splits the line, so a value may contain more of them.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_blanks(line.substr(0, eq));
    if (key.find('[') != std::string_view::npos) continue;
    entry.keys.emplace_back(std::string(key), unescape_value(trim_blanks(line.substr(eq + 1))));
  }
  if (!seen) return std::nullopt;
  return entry;
}

std::string exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // The argument $5% becomes "\$5%%" here; writing the entry then doubles the backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kvd::browser
