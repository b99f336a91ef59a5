#pragma once
// Where a new file may go: the clean-up of a suggested name, and the rule that no
// two downloads (listed, on disk, or just named by a running stream job) share a
// path. Built once per batch, so adding many addresses costs one pass over the list.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kvd::jobs {

// A name for a file in a folder: trimmed, the reserved and control characters
// made "_", trailing spaces and dots cut, "indirme" when nothing is left, at
// most 180 characters with the extension kept. Never a path: "../x" is ".._x".
std::string safe_file_name(std::string_view text);

// The stem and the extension with its dot (".zip"); a name whose only dot is its
// first character, "..", or one without a dot has no extension.
struct NameParts {
  std::string stem;
  std::string ext;
};
NameParts split_name(std::string_view file_name);

// N when the file name of `path` is exactly prefix + N + suffix (decimal, fits 64
// bits, an optional leading "+").
std::optional<std::uint64_t> numbered_suffix(std::string_view prefix, std::string_view suffix,
                                             const std::filesystem::path& path);

// Paths compared as the list stores them: "\" and "/" alike, letter case counts.
std::string path_key(const std::filesystem::path& p);

// Paths that running jobs have chosen but the list does not show yet.
class NameReservations {
 public:
  void reserve(const std::filesystem::path& p, std::uint64_t owner);
  void release(std::uint64_t owner);
  bool reserved(const std::string& key) const;
  std::vector<std::string> paths() const;  // as path_key gives them
  std::mutex& mutex() const { return m_; }  // held across a choose-and-reserve

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, std::uint64_t> by_path_;
};

class TakenPaths {
 public:
  // `reservations` is consulted with its mutex held by the caller, or not at all.
  // With `list_folders`, each folder is read once and later checks of it ask no
  // more of the disk: the form for a batch of many names.
  explicit TakenPaths(const NameReservations* reservations = nullptr, bool list_folders = false)
      : reservations_(reservations), list_folders_(list_folders) {}

  // A destination of the list: taken, and a source of numbers for numbered names.
  void add(const std::filesystem::path& dest);

  // Something on disk at the path or at path + ".part", a listed destination, or
  // a reservation.
  bool taken(const std::filesystem::path& candidate) const;

  // folder / name when free, else folder / "stem (n)ext" with n the largest number
  // the list uses for that stem and extension plus 1 (at least 2), grown while taken.
  // The chosen path is added.
  std::filesystem::path choose(const std::filesystem::path& folder, std::string_view file_name);

 private:
  static std::filesystem::path path_with_part(const std::filesystem::path& p);
  bool on_disk(const std::filesystem::path& candidate) const;
  const std::unordered_set<std::string>& folder_names(const std::filesystem::path& folder) const;
  std::unordered_set<std::string> listed_;
  // stem + '\0' + ext -> the largest n of a listed "stem (n)ext"
  std::unordered_map<std::string, std::uint64_t> numbers_;
  const NameReservations* reservations_;
  bool list_folders_;
  mutable std::unordered_map<std::string, std::unordered_set<std::string>> folders_;
};

}  // namespace kvd::jobs
