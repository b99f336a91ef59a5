/*
 * Reads a file's bytes whole, without newline conversion, and takes the stem from names such as
 * "tr.json" by a case-sensitive test of what follows the last dot.
 */
#include "gui/i18n/resource_files.h"

#include <fstream>
#include <sstream>

namespace kvd {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::optional<std::string> json_file_stem(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) {
    return std::nullopt;
  }
  return name.substr(0, dot);
}

}  // namespace kvd
