/*
 * Makes one line naming the system from the first os-release file that can be read and the running
 * kernel's release. windows_version_text gathers the two inputs, version_text picks the name out
 * of the file's lines, and os_release_value undoes the quoting of its value.
 */
#include "gui/winsys/os_version.h"

#include <sys/utsname.h>

#include "base/files.h"
#include "base/text.h"

namespace kvd::winsys {

std::string os_release_value(std::string_view raw) {
  raw = trim_ascii(raw);
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
      // The escaped character is taken as it is, even a quote; a backslash at the very end escapes
      // nothing and is kept.
      out += raw[++i];
    } else {
      out += c;
    }
  }
  return out;
}

std::string version_text(std::string_view os_release, std::string_view kernel_release) {
  std::string name;
  for (std::string_view line : split_lines(os_release)) {
    line = trim_ascii(line);
    // The prefix is 12 characters long. A later PRETTY_NAME line replaces an earlier one.
    if (line.starts_with("PRETTY_NAME=")) name = os_release_value(line.substr(12));
  }
  if (name.empty()) name = "Linux";
  if (kernel_release.empty()) return name;
  return name + " (" + std::string(kernel_release) + ")";
}

const std::string& windows_version_text() {
  static const std::string text = [] {
    std::string content;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
      if (auto read = read_file(file)) {
        content = std::move(*read);
        break;
      }
    utsname u{};
    std::string release = ::uname(&u) == 0 ? u.release : "";
    return version_text(content, release);
  }();
  return text;
}

}  // namespace kvd::winsys
