/*
 * Reads a release manifest from JSON, checks its file entries, orders version texts, and gives the
 * staging folder and file digest an update needs. Reading and checking are separate steps:
 * read_manifest only turns the text into records, so its result still has to pass
 * manifest_entries_valid before its files are used. The version functions report no errors; a
 * number they cannot read counts as 0.
 */
#include "gui/update/manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/address.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"

namespace kvd::update {

const json::Record<FileEntry>& FileEntry::json_record() {
  static const auto r = json::Record<FileEntry>("FileEntry")
                            .field("name", &FileEntry::name, json::required)
                            .field("url", &FileEntry::url, json::required)
                            .field("sha256", &FileEntry::sha256, json::required);
  return r;
}

const json::Record<Manifest>& Manifest::json_record() {
  static const auto r = json::Record<Manifest>("Manifest")
                            .field("version", &Manifest::version, json::required)
                            .field("date", &Manifest::date)
                            .field("notes", &Manifest::notes)
                            .field("files", &Manifest::files, json::required);
  return r;
}

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  auto m = json::read<Manifest>(text);
  if (!m) return std::unexpected(m.error().text());
  return std::move(*m);
}

bool is_program_file_name(std::string_view name) {
  return std::find(kProgramFiles.begin(), kProgramFiles.end(), name) != kProgramFiles.end();
}

bool manifest_entries_valid(const Manifest& m) {
  if (m.files.empty()) return false;
  // A name given twice would back up the first new copy over the original.
  std::set<std::string_view> seen;
  for (const auto& f : m.files) {
    // The views in `seen` point into the names of `m`, which outlives the set.
    if (!is_program_file_name(f.name) || !seen.insert(f.name).second) return false;
    if (!is_https_or_loopback_url(f.url) || f.sha256.size() != 64) return false;
  }
  return true;
}

namespace {

// The whole piece must be digits that fit 64 bits: "12" gives 12, while "4b", an empty piece or a
// number too large gives 0.
std::uint64_t version_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return n;
}

}  // namespace

// "v1.4.0-beta.2+77" loses its "v" and "+77", then splits at the first dash into the numbers 1, 4,
// 0 and the pre-release text "beta.2".
ParsedVersion parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  // Cut before the dash is looked for, since the text after '+' may hold a dash of its own:
  // "1.0.0+a-b" is a release.
  text = text.substr(0, text.find('+'));
  ParsedVersion v;
  std::string_view numbers = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    numbers = text.substr(0, dash);
  }
  // Parts not given stay 0, so "1.4" equals "1.4.0"; anything after a third dot is ignored.
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::uint64_t* part : parts) {
    auto dot = numbers.find('.');
    *part = version_number(numbers.substr(0, dot));
    if (dot == std::string_view::npos) break;
    numbers.remove_prefix(dot + 1);
  }
  v.release = v.pre.empty();
  return v;
}

bool version_is_newer(std::string_view a, std::string_view b) {
  ParsedVersion x = parse_version(a);
  ParsedVersion y = parse_version(b);
  auto nx = std::tie(x.major, x.minor, x.patch);
  auto ny = std::tie(y.major, y.minor, y.patch);
  // Numbers decide first, so 1.10.0 is newer than 1.9.0. With equal numbers a release beats its
  // pre-releases: 1.4.0 is newer than 1.4.0-beta.
  if (nx != ny) return nx > ny;
  if (x.release != y.release) return x.release;
  if (x.release) return false;
  return x.pre > y.pre;  // byte order; on a common prefix the longer is greater
}

std::filesystem::path staging_folder(const std::filesystem::path& data_folder, std::string_view version) {
  std::string name(version);
  // Without separators and dots the version stays one folder name: "../x" becomes "___x" and
  // cannot lead out of the parent.
  for (char& c : name)
    if (c == '\\' || c == '/' || c == '.') c = '_';
  return data_folder / "guncelleme" / name;
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  // A manifest digest may use either case, so comparing it with this text has to ignore case.
  return sha256_hex(*bytes);
}

}  // namespace kvd::update
