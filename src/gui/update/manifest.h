#pragma once
// The signed description of a release (the manifest), its reading and checks, and
// the order of version texts.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kvd::update {

struct FileEntry {
  std::string name;    // a program file beside the running program
  std::string url;     // where the new file is fetched from
  std::string sha256;  // 64 hexadecimal digits, either case
  static const json::Record<FileEntry>& json_record();
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Manifest {
  std::string version;
  std::string date;
  std::string notes;
  std::vector<FileEntry> files;  // installed in this order
  static const json::Record<Manifest>& json_record();
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest's text as a Manifest, or the reader's fault as text.
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// The only files a release may replace: the three programs. Any other name
// (another file of the folder, a path, the backups) makes the manifest invalid.
// On this system the programs carry no ".exe".
inline constexpr std::array<std::string_view, 3> kProgramFiles = {"MarluneDownloadManager", "kvd", "kvd-kopru"};
bool is_program_file_name(std::string_view name);

// Files named and addressed as a release may be, each name once, each digest 64
// characters long (its digits are checked when the file is).
bool manifest_entries_valid(const Manifest& m);

struct ParsedVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool release = true;  // no pre-release text
  std::string pre;
  friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};
ParsedVersion parse_version(std::string_view text);
// Whether version a is strictly newer than version b.
bool version_is_newer(std::string_view a, std::string_view b);

// "guncelleme/<version>" in the data folder, with '\\', '/' and '.' of the
// version as '_' (1.4.0 stages into guncelleme/1_4_0).
std::filesystem::path staging_folder(const std::filesystem::path& data_folder, std::string_view version);

// The SHA-256 of the whole file in lower-case hexadecimal; none when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace kvd::update
