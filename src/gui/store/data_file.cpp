#include "gui/store/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

#include "base/error.h"
#include "base/text.h"

namespace kvd::store {

namespace {

struct SaveErrorSlot {
  std::mutex mutex;
  std::optional<std::string> text;
  bool shown = false;
};

SaveErrorSlot& slot() {
  static SaveErrorSlot s;
  return s;
}

struct Rejected {
  std::mutex mutex;
  std::set<std::filesystem::path> pending;
  std::vector<std::filesystem::path> moved;
};

Rejected& rejected() {
  static Rejected r;
  return r;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The temporary file, private, never followed through a symbolic link; flushed so
// that a crash after the rename never leaves an empty list.
int write_temporary(const std::filesystem::path& tmp, std::string_view text) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int e = ::fchmod(fd, 0600) != 0 ? errno : 0;
  if (e == 0) e = write_all(fd, text);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A rejected file stays: it goes beside the target under a dated name.
int move_rejected_aside(const std::filesystem::path& target) {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  if (!r.pending.contains(target)) return 0;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::filesystem::path aside = target;
  aside += ".rejected-" + std::to_string(now.count());
  if (::rename(target.c_str(), aside.c_str()) != 0 && errno != ENOENT) return errno;
  r.pending.erase(target);
  r.moved.push_back(aside);
  return 0;
}

void record_failure(const std::filesystem::path& target, const std::filesystem::path& tmp, const std::string& reason) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  ::unlink(tmp.c_str());
  if (s.text) return;
  s.text = utf8_lossy(target.native()) + ": " + reason;
  s.shown = false;
}

}  // namespace

int make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return 0;
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (int e = make_folders(folder.parent_path()); e != 0) return e;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

void save_data_file(const std::filesystem::path& folder, std::string_view name, const FileText& text) {
  std::filesystem::path target = folder / name;
  std::filesystem::path tmp = folder / (std::string(name) + ".tmp");
  if (int e = make_folders(folder); e != 0) return record_failure(target, tmp, os_error_text(e));
  if (!text) return record_failure(target, tmp, text.error());
  if (int e = write_temporary(tmp, *text); e != 0) return record_failure(target, tmp, os_error_text(e));
  if (int e = move_rejected_aside(target); e != 0) return record_failure(target, tmp, os_error_text(e));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return record_failure(target, tmp, os_error_text(errno));
  sync_folder(folder);
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.text.reset();
  s.shown = false;
}

std::optional<std::string> take_save_error() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.shown) return std::nullopt;
  s.shown = true;
  return s.text;
}

std::optional<std::string> read_data_file(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path p = folder / name;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void mark_rejected(const std::filesystem::path& folder, std::string_view name) {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  r.pending.insert(folder / name);
}

std::vector<std::filesystem::path> moved_aside_files() {
  auto& r = rejected();
  std::lock_guard lock(r.mutex);
  return r.moved;
}

}  // namespace kvd::store
