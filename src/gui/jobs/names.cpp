/*
 * Picks file names that clash with neither the listed downloads, the disk nor the names reserved
 * by other jobs. path_key gives paths one comparable spelling, which TakenPaths and
 * NameReservations both use as their key. choose tries the wanted name first, then "stem (n)ext",
 * starting past the highest number known for that stem and extension. Each choice is added to the
 * same TakenPaths, so a later choose on it does not repeat the name.
 */
#include "gui/jobs/names.h"

#include <algorithm>
#include <system_error>

#include "base/names.h"
#include "base/text.h"

namespace kvd::jobs {

// Before the length limit, " a/b?.mp4. " becomes "a_b_.mp4": trimmed, two characters replaced, the
// final dot dropped.
std::string safe_file_name(std::string_view text) {
  std::u32string cps = utf8_to_code_points(trim_unicode_space(text));
  for (char32_t& c : cps) {
    bool reserved = c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' || c == U'|' ||
                    c == U'?' || c == U'*';
    // Tested on code points, because the bytes of ordinary UTF-8 letters also fall in 0x80 to
    // 0x9F.
    if (reserved || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'_';
  }
  while (!cps.empty() && (cps.back() == U' ' || cps.back() == U'.')) cps.pop_back();
  // A name made only of dots and spaces ends up empty and gets this fixed one.
  if (cps.empty()) return "indirme";
  return limit_file_name(code_points_to_utf8(cps));
}

// The extension keeps its dot, so stem + ext restores the name: "a.tar.gz" gives "a.tar" and
// ".gz". A leading dot alone starts no extension.
NameParts split_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return {name.empty() ? "indirme" : std::string(name), ""};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

namespace {

std::optional<std::uint64_t> parse_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so n cannot wrap: after 1844674407370955161 the digit 5 still
    // fits, and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string number_key(std::string_view stem, std::string_view ext) {
  std::string key(stem);
  // The zero byte cannot occur in a file name, so "ab" + "c" and "a" + "bc" get different keys.
  key += '\0';
  key += ext;
  return key;
}

}  // namespace

std::optional<std::uint64_t> numbered_suffix(std::string_view prefix, std::string_view suffix,
                                             const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // At least one character must lie between prefix and suffix, which also keeps the two from
  // overlapping. With "a (" and ").mp4", "a (12).mp4" gives 12.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  return parse_number(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

namespace {

// A path already in the list's form: no "\\", no empty, "." or ".." component, no
// trailing separator. Most are; they skip the normalisation.
bool plain_path(std::string_view s) {
  if (s.empty() || s.back() == '/' || s.find('\\') != std::string_view::npos) return s == "/";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    // The empty part at i = 0 is what a leading "/" leaves; a later one comes from "//" and needs
    // normalising.
    if ((part.empty() && i != 0) || part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

// Works on the text alone: links are not resolved and letter case is kept. "/a/./b\c/" becomes
// "/a/b/c".
std::string path_key(const std::filesystem::path& p) {
  if (plain_path(p.native())) return p.native();
  std::string s = p.native();
  std::replace(s.begin(), s.end(), '\\', '/');
  s = std::filesystem::path(s).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Takes no lock; the caller holds mutex() across its check and this call. A second reservation of
// a path replaces the owner.
void NameReservations::reserve(const std::filesystem::path& p, std::uint64_t owner) { by_path_[path_key(p)] = owner; }

// Locks by itself, unlike reserve, reserved and paths, and drops all names of the owner at once.
void NameReservations::release(std::uint64_t owner) {
  std::lock_guard lock(m_);
  std::erase_if(by_path_, [&](const auto& e) { return e.second == owner; });
}

bool NameReservations::reserved(const std::string& key) const { return by_path_.contains(key); }

std::vector<std::string> NameReservations::paths() const {
  std::vector<std::string> out;
  out.reserve(by_path_.size());
  for (const auto& [key, owner] : by_path_) out.push_back(key);
  return out;
}

void TakenPaths::add(const std::filesystem::path& dest) {
  listed_.insert(path_key(dest));
  // Every "X (n)Y" reading of the name feeds the numbers of stem X and extension Y.
  const std::string name = dest.filename().string();
  for (std::size_t close = name.find(')'); close != std::string::npos; close = name.find(')', close + 1)) {
    // "film (3) (2).mp4" is read twice: as 3 for stem "film" with extension " (2).mp4", and as 2
    // for stem "film (3)" with ".mp4".
    auto open = name.rfind(" (", close);
    if (open == std::string::npos) continue;
    auto n = parse_number(std::string_view(name).substr(open + 2, close - open - 2));
    if (!n) continue;
    auto& top = numbers_[number_key(std::string_view(name).substr(0, open), std::string_view(name).substr(close + 1))];
    top = std::max(top, *n);
  }
}

const std::unordered_set<std::string>& TakenPaths::folder_names(const std::filesystem::path& folder) const {
  auto [it, fresh] = folders_.try_emplace(path_key(folder));
  // Each folder is listed once per TakenPaths, so files that appear later go unseen. A folder that
  // cannot be read counts as empty.
  if (fresh) {
    std::error_code ec;
    for (std::filesystem::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec))
      it->second.insert(d->path().filename().string());
  }
  return it->second;
}

bool TakenPaths::on_disk(const std::filesystem::path& candidate) const {
  if (list_folders_) {
    const auto& names = folder_names(candidate.parent_path());
    const std::string name = candidate.filename().string();
    // The ".part" name counts too, so the name of an unfinished download is not given away.
    return names.contains(name) || names.contains(name + ".part");
  }
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also occupies its name.
  if (std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found && !ec)
    return true;
  return std::filesystem::exists(path_with_part(candidate), ec);
}

bool TakenPaths::taken(const std::filesystem::path& candidate) const {
  if (on_disk(candidate)) return true;
  const std::string key = path_key(candidate);
  return listed_.contains(key) || (reservations_ && reservations_->reserved(key));
}

std::filesystem::path TakenPaths::path_with_part(const std::filesystem::path& p) {
  std::filesystem::path out = p;
  out += ".part";
  return out;
}

std::filesystem::path TakenPaths::choose(const std::filesystem::path& folder, std::string_view file_name) {
  std::filesystem::path candidate = folder / std::filesystem::path(std::string(file_name));
  if (!taken(candidate)) {
    add(candidate);
    return candidate;
  }
  NameParts parts = split_name(file_name);
  std::uint64_t n = 2;
  // With "a (2).mp4" and "a (7).mp4" added, the search starts at 8 and leaves the gap unfilled.
  // The UINT64_MAX test keeps the + 1 from wrapping to 0.
  if (auto it = numbers_.find(number_key(parts.stem, parts.ext)); it != numbers_.end() && it->second != UINT64_MAX)
    n = std::max<std::uint64_t>(n, it->second + 1);
  for (;; ++n) {
    candidate = folder / (parts.stem + " (" + std::to_string(n) + ")" + parts.ext);
    // Still needed for each number, because numbers_ knows nothing of the disk or of other jobs'
    // reservations.
    if (!taken(candidate)) break;
  }
  add(candidate);
  return candidate;
}

}  // namespace kvd::jobs
