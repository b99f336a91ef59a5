// The start-up sweep of what killed runs left: an install half done, the atomic
// writes' temporary files in the data folder and unpacks beside the list's archives.
#include "gui/app/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>

#include "base/files.h"
#include "base/program.h"
#include "engine/runner.h"
#include "gui/app/after_download.h"
#include "gui/app/app.h"
#include "gui/crash/report.h"
#include "gui/update/install.h"

namespace kvd::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScratch = ".acilim-";
constexpr std::size_t kRandom = 6;

bool mkdtemp_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// " (n)" with n from 2 to 999, written as free_target writes it.
bool target_number(std::string_view text) {
  if (text.size() < 4 || !text.starts_with(" (") || !text.ends_with(")")) return false;
  const std::string_view digits = text.substr(2, text.size() - 3);
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return false;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 2;
}

// Each level holds a descriptor; a path the unpack can write is seldom a tenth as deep.
constexpr int kMaxDepth = 256;

// Removes the folder `name` of the open folder `parent` with everything in it.
// Each level is opened without following a link, so a link met inside (or put
// in place of a folder meanwhile) is removed, never what it points to.
bool remove_tree_at(int parent, const char* name, int depth) {
  if (depth > kMaxDepth) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* list = ::fdopendir(fd);
  if (!list) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
    if (errno == EISDIR || errno == EPERM) (void)remove_tree_at(fd, entry->d_name, depth + 1);
  }
  ::closedir(list);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

std::string unpack_scratch_pattern(std::string_view target_name) {
  return "." + std::string(target_name) + std::string(kScratch) + std::string(kRandom, 'X');
}

bool is_unpack_scratch_name(std::string_view name, const std::set<std::string, std::less<>>& stems) {
  if (name.size() <= 1 + kScratch.size() + kRandom || name.front() != '.') return false;
  const std::string_view random = name.substr(name.size() - kRandom);
  for (char c : random)
    if (!mkdtemp_character(c)) return false;
  std::string_view target = name.substr(1, name.size() - 1 - kRandom);
  if (!target.ends_with(kScratch)) return false;
  target.remove_suffix(kScratch.size());
  if (stems.contains(target)) return true;
  const std::size_t open = target.rfind(" (");
  return open != std::string_view::npos && target_number(target.substr(open)) &&
         stems.contains(target.substr(0, open));
}

void sweep_unpack_leftovers(const ArchiveFolders& folders, std::chrono::system_clock::time_point before) {
  for (const auto& [folder, stems] : folders)
    for_each_entry(
        folder, [&](std::string_view name) { return is_unpack_scratch_name(name, stems); },
        [&](int fd, const char* name, const struct stat& st) {
          if (S_ISDIR(st.st_mode) && written_before(st, before)) (void)remove_tree_at(fd, name, 0);
        });
}

void App::sweep_leftovers() {
  // Everything the thread needs is copied: it holds nothing of the App.
  ArchiveFolders archives;
  for (const auto& row : downloads)
    if (auto stem = archive_stem(row.dest)) archives[row.dest.parent_path()].insert(std::move(*stem));
  std::vector<fs::path> written_by_helper{data_folder(), crash::approved_reports_dir(data_folder())};
  std::optional<fs::path> program_dir;
  if (!program_file_.empty()) program_dir = program_file_.parent_path();
  auto settled = std::make_shared<std::promise<void>>();
  update_settled_ = settled->get_future().share();
  auto files = file_jobs_;
  files->enter();
  auto sweep = [archives = std::move(archives), written_by_helper = std::move(written_by_helper), program_dir,
                data = data_folder(), updated = started_by_update(), settled, files] {
    update::clean_update_leftovers(program_dir, data, updated);
    settled->set_value();
    const auto started = program_started();
    for (const auto& folder : written_by_helper) sweep_atomic_temporaries(folder, started);
    sweep_unpack_leftovers(archives, started);
    files->leave();
  };
  // Without a thread to be had, the start waits for it rather than skip it.
  if (!jobs::start_detached_thread(sweep)) sweep();
}

std::size_t finish_rows_left_whole(std::vector<store::Item>& rows) {
  std::size_t finished = 0;
  for (auto& row : rows) {
    if (row.status != store::ItemStatus::Downloading) continue;
    std::error_code ec;
    const auto status = fs::symlink_status(row.dest, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(row.dest, ec);
    if (ec || (row.size && *row.size != size)) continue;
    // A data file beside it: the job had not moved its result into place.
    if (has_data_file(row.dest)) continue;
    row.status = store::ItemStatus::Done;
    row.size = size;
    row.done = size;
    row.in_queue = false;
    row.relinked = false;
    ++finished;
  }
  return finished;
}

}  // namespace kvd::app
