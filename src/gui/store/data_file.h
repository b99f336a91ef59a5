#pragma once
// The four data files of the windowed program: their atomic save, the slots (one
// per file) through which a failed save reaches the user, and reading them back.
//
// Every save hands its text (or the reason it could not be made) to save_data_file
// and says whether it worked; a failure also goes to the slot. A file that a loader rejected is moved aside as
// "<name>.rejected-<unix time>" by the next save of that name instead of being
// overwritten, so one bad value never loses a whole list silently.
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kvd::store {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kDownloadsFile = "downloads.json";
inline constexpr std::string_view kGrabProjectsFile = "grab_projects.json";
inline constexpr std::string_view kQuotaFile = "kota.json";

// The text of a data file, or why it could not be serialised.
using FileText = Result<std::string>;

// Serialises a record in the data files' pretty form; a path that is not UTF-8 fails.
template <class T>
FileText data_file_text(const T& record) {
  // About the size of the last text of this kind: a large list's text is then not
  // copied each time it outgrows its room.
  static std::atomic<std::size_t> last_size{0};
  json::Writer w(json::Style::Pretty);
  const std::size_t last = last_size.load();
  w.reserve(last + last / 8);
  json::Codec<T>::write(w, record);
  if (const auto& why = w.failure())
    return fail(*why == json::kPathNotUtf8 ? Error::keyed("err.path_utf8") : Error::message(*why));
  last_size.store(w.text().size());
  return w.take();
}

// Creates the folder and its missing parents, each new one private to the user (0700);
// an existing folder keeps its mode. 0 or the errno of the failure.
int make_folders(const std::filesystem::path& folder);

// Writes `text` to folder/name through a private temporary file; false when it failed (the
// failure also goes to the slot).
bool save_data_file(const std::filesystem::path& folder, std::string_view name, const FileText& text);

// For one file whose save failed since its last successful save, the text of its
// first failure, once per file and run of failures: nothing when every such text
// was taken already or there is none. Call again for the next file.
std::optional<std::string> take_save_error();

// The failure text of folder/name while its last save failed, shown or not; nothing
// once a save of it worked.
std::optional<std::string> save_failure(const std::filesystem::path& folder, std::string_view name);

// Whether folder/name is there for others than its owner to read (a file of an older
// program, made before data files were private).
bool readable_by_others(const std::filesystem::path& folder, std::string_view name);

// Reads folder/name whole; nothing when it is missing or cannot be read.
std::optional<std::string> read_data_file(const std::filesystem::path& folder, std::string_view name);

// A loader found folder/name unreadable, or `dropped_rows` of its rows (0: the whole
// file): its next save moves it aside first.
void mark_rejected(const std::filesystem::path& folder, std::string_view name, std::size_t dropped_rows = 0);

// Whether folder/name was read only in part: it is kept aside by its next save, which
// writes the rows that did read.
bool kept_at_next_save(const std::filesystem::path& folder, std::string_view name);

// For a file written some other way: moves it aside when a loader rejected it
// (0, or the errno of the rename).
int move_rejected_aside(const std::filesystem::path& target);

// The rejected files moved aside in this run, for a notice to the user.
std::vector<std::filesystem::path> moved_aside_files();

struct KeptFile {
  std::filesystem::path path;  // where it was kept
  std::size_t dropped_rows = 0;  // 0: none of it was read
};

// Moves every wholly rejected file aside now rather than at its next save, so the
// user can be told at once where it was kept (one read in part still holds the rows in
// use: its save moves it); gives each file moved aside in this run that was not handed
// out before (a file that cannot be moved stays for its save).
std::vector<KeptFile> take_rejected_to_tell();

// Reads a data file that is a list, row by row: a row that does not read is left
// out alone, and the file is marked rejected with their count. Text that is no list
// at all is rejected whole. A missing file is no fault.
template <class T>
std::vector<T> load_list_file(const std::filesystem::path& folder, std::string_view name) {
  auto text = read_data_file(folder, name);
  if (!text) return {};
  auto rows = json::array_elements(*text);
  if (!rows) {
    mark_rejected(folder, name);
    return {};
  }
  std::vector<T> out;
  out.reserve(rows->size());
  for (std::string_view row : *rows)
    if (auto value = json::read<T>(row)) out.push_back(std::move(*value));
  if (out.size() != rows->size()) mark_rejected(folder, name, rows->size() - out.size());
  return out;
}

// Reads a whole data file as one record; on a fault the file is marked rejected and
// nothing is returned (the caller takes its defaults). A missing file is no fault.
template <class T>
std::optional<T> load_data_file(const std::filesystem::path& folder, std::string_view name) {
  auto text = read_data_file(folder, name);
  if (!text) return std::nullopt;
  auto value = json::read<T>(*text);
  if (!value) {
    mark_rejected(folder, name);
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace kvd::store
