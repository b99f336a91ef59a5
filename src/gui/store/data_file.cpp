/*
 * Saves and reads the data files, and remembers which saves failed and which files a loader
 * rejected. A save makes the folder, then writes through write_atomic, whose hook moves a rejected
 * file aside before the new one takes its name. Failures go to one slot per target, from which
 * take_save_error hands them out. Rejected files wait in a pending map until they are moved, then
 * stay in a list of moved files. Each of the two shared states has its own mutex, and the two are
 * never held together.
 */
#include "gui/store/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <map>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

namespace kvd::store {

namespace {

// One per data file, so one file's successful save never hides another's failure.
struct SaveErrorSlot {
  std::filesystem::path target;
  std::optional<std::string> text;
  bool shown = false;
};

struct SaveErrorSlots {
  std::mutex mutex;
  std::vector<SaveErrorSlot> slots;

  // Call with the mutex held and use the reference only while holding it: adding a slot can move
  // the others. A target not met before gets an empty slot.
  SaveErrorSlot& of(const std::filesystem::path& target) {
    for (auto& s : slots)
      if (s.target == target) return s;
    return slots.emplace_back(SaveErrorSlot{target, std::nullopt, false});
  }
};

SaveErrorSlots& save_errors() {
  static SaveErrorSlots s;
  return s;
}

struct Rejected {
  std::mutex mutex;
  std::map<std::filesystem::path, std::size_t> pending;  // the rows dropped, 0 for all
  std::vector<KeptFile> moved;
  std::size_t told = 0;  // moved[0..told) were handed out to be told
};

Rejected& rejected() {
  static Rejected r;
  return r;
}

// A rejected file stays: it goes beside the target under a dated name.
int move_aside_locked(Rejected& r, const std::filesystem::path& target) {
  // The caller holds r.mutex. Without a pending entry there is nothing to move, which counts as
  // success.
  auto pending = r.pending.find(target);
  if (pending == r.pending.end()) return 0;
  // Copied now, since the erase below invalidates the iterator.
  const std::size_t dropped = pending->second;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::filesystem::path aside = target;
  aside += ".rejected-" + std::to_string(now.count());
  // A failed rename leaves the entry pending, so a later save tries again. A target that is
  // already gone is no failure, or every later save of it would be refused.
  if (::rename(target.c_str(), aside.c_str()) != 0 && errno != ENOENT) return errno;
  r.pending.erase(pending);
  r.moved.push_back({aside, dropped});
  return 0;
}


// Always false: the save failed. The slot keeps the built-in text: it is stored
// as it has always been, whatever the language.
bool record_failure(const std::filesystem::path& target, const std::filesystem::path& tmp, const Error& reason) {
  auto& all = save_errors();
  std::lock_guard lock(all.mutex);
  ::unlink(tmp.c_str());
  SaveErrorSlot& s = all.of(target);
  // Only the first failure of a run is kept; later ones change neither the text nor whether it was
  // shown.
  if (s.text) return false;
  s.text = utf8_lossy(target.native()) + ": " + reason.builtin_text();
  s.shown = false;
  return false;
}

}  // namespace

int move_rejected_aside(const std::filesystem::path& target) {
  auto& r = rejected();
  // The mutex is not recursive: code that already holds it must call move_aside_locked instead.
  std::lock_guard lock(r.mutex);
  return move_aside_locked(r, target);
}

int make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return 0;
  // Parents come first: for /a/b/c with only /a there, b is made and then c. The second test stops
  // the recursion at the root, which is its own parent.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (int e = make_folders(folder.parent_path()); e != 0) return e;
  // Someone else may have made it since the check above, so EEXIST passes; the stat below then
  // tells a folder from a file of that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

bool save_data_file(const std::filesystem::path& folder, std::string_view name, const FileText& text) {
  std::filesystem::path target = folder / name;
  std::filesystem::path tmp = folder / (std::string(name) + ".tmp");
  if (int e = make_folders(folder); e != 0) return record_failure(target, tmp, Error::message(os_error_text(e)));
  if (!text) return record_failure(target, tmp, text.error());
  // Private, never through a planted link, and flushed with its folder so a crash
  // never leaves an empty list.
  AtomicWrite how;
  how.owner_only = true;
  how.retry_rename = false;
  how.sync_folder = true;
  how.before_rename = [&]() -> IoStatus {
    if (int e = move_rejected_aside(target); e != 0) return std::unexpected(std::error_code(e, std::system_category()));
    return {};
  };
  if (auto st = write_atomic(target, *text, how); !st)
    return record_failure(target, tmp, Error::message(os_error_text(st.error().value())));
  // A success empties the slot, so the next failure is recorded and shown afresh.
  auto& all = save_errors();
  std::lock_guard lock(all.mutex);
  SaveErrorSlot& s = all.of(target);
  s.text.reset();
  s.shown = false;
  return true;
}

std::optional<std::string> take_save_error() {
  auto& all = save_errors();
  std::lock_guard lock(all.mutex);
  for (auto& s : all.slots) {
    if (!s.text || s.shown) continue;
    // Only marked, not cleared: save_failure still reports the text until a save works.
    s.shown = true;
    return s.text;
  }
  return std::nullopt;
}

std::optional<std::string> save_failure(const std::filesystem::path& folder, std::string_view name) {
  auto& all = save_errors();
  std::lock_guard lock(all.mutex);
  return all.of(folder / name).text;
}

bool readable_by_others(const std::filesystem::path& folder, std::string_view name) {
  struct stat st {};
  // Any permission bit for group or others counts: 0640 gives true, 0600 false. A missing file
  // gives false.
  return ::stat((folder / name).c_str(), &st) == 0 && (st.st_mode & 077) != 0;
}

std::optional<std::string> read_data_file(const std::filesystem::path& folder, std::string_view name) {
  auto text = read_file(folder / name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void mark_rejected(const std::filesystem::path& folder, std::string_view name, std::size_t dropped_rows) {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  r.pending[folder / name] = dropped_rows;
}

bool kept_at_next_save(const std::filesystem::path& folder, std::string_view name) {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  auto pending = r.pending.find(folder / name);
  return pending != r.pending.end() && pending->second != 0;
}

std::vector<KeptFile> take_rejected_to_tell() {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  // Collected first, because move_aside_locked erases from the map that would be iterated.
  std::vector<std::filesystem::path> whole;
  for (const auto& [target, dropped] : r.pending)
    if (dropped == 0) whole.push_back(target);
  for (const auto& target : whole) (void)move_aside_locked(r, target);
  // With three files moved and told at 1, the last two are returned and told becomes 3.
  std::vector<KeptFile> untold(r.moved.begin() + static_cast<std::ptrdiff_t>(r.told), r.moved.end());
  r.told = r.moved.size();
  return untold;
}

std::vector<std::filesystem::path> moved_aside_files() {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  std::vector<std::filesystem::path> paths;
  for (const auto& kept : r.moved) paths.push_back(kept.path);
  return paths;
}

}  // namespace kvd::store
