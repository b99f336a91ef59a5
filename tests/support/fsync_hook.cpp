/*
 * Puts the test program's own fsync in front of the system's. The current filter sits in one
 * global, set and cleared by FsyncHook's lifetime; fsync asks it first, then fails with its errno
 * or goes on to the real call. FlushRecord is a filter that takes notes and lets each flush run,
 * while FsyncGate is a place where a filter can block.
 */
#include "support/fsync_hook.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kvd::test {
namespace {

std::mutex hook_mutex;
std::shared_ptr<FsyncHook::Filter> hook;  // under hook_mutex

}  // namespace

std::string fd_path(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no NUL, so the length comes from its result.
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool atomic_temporary(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole string is the name.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  return name.starts_with(".kvd-") && name.ends_with(".tmp");
}

FsyncHook::FsyncHook(Filter filter) {
  std::lock_guard lock(hook_mutex);
  hook = std::make_shared<Filter>(std::move(filter));
}

FsyncHook::~FsyncHook() {
  std::lock_guard lock(hook_mutex);
  hook.reset();
}

void FsyncGate::pass() {
  std::unique_lock lock(m_);
  // Counted before the wait, so came_ includes flushes still held at the gate.
  ++came_;
  ++waiting_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !closed_; });
  --waiting_;
}

void FsyncGate::open() {
  {
    std::lock_guard lock(m_);
    closed_ = false;
  }
  cv_.notify_all();
}

bool FsyncGate::waiting() {
  std::lock_guard lock(m_);
  return waiting_ > 0;
}

std::size_t FsyncGate::passed_count() {
  std::lock_guard lock(m_);
  return came_;
}

namespace {

std::optional<FileId> id_at(int dirfd, const char* path, int flags) {
  struct statx st {};
  if (::statx(dirfd, path, flags, STATX_INO | STATX_TYPE | STATX_BTIME, &st) != 0) return std::nullopt;
  return FileId{::makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, st.stx_btime.tv_sec, st.stx_btime.tv_nsec,
                S_ISDIR(st.stx_mode)};
}

}  // namespace

std::optional<FileId> file_id(const std::filesystem::path& path) {
  return id_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

// hook_ is declared last: it starts once the mutex and list exist, and is removed before they are
// destroyed.
FlushRecord::FlushRecord(std::filesystem::path watched)
    : watched_(std::move(watched)), hook_([this](int fd, const std::string&) {
        note(fd);
        return 0;
      }) {}

void FlushRecord::note(int fd) {
  // The empty path makes statx look at the descriptor itself, so a renamed or deleted file is
  // still identified.
  const auto id = id_at(fd, "", AT_EMPTY_PATH);
  if (!id) return;
  Flush f{*id, {}};
  std::error_code ec;
  // Errors end the listing instead of throwing out of fsync; names read so far are kept.
  for (std::filesystem::directory_iterator it(watched_, ec), end; !ec && it != end; it.increment(ec))
    f.names.insert(it->path().filename().string());
  std::lock_guard lock(m_);
  if (on_) flushes_.push_back(std::move(f));
}

std::vector<FlushRecord::Flush> FlushRecord::take() {
  std::lock_guard lock(m_);
  on_ = false;
  return std::move(flushes_);
}

// The pointers lead into `flushes`, so they last only while that vector lives unchanged. Nothing
// at `path` gives an empty result.
std::vector<const FlushRecord::Flush*> FlushRecord::of(const std::vector<Flush>& flushes,
                                                       const std::filesystem::path& path) {
  std::vector<const Flush*> found;
  const auto id = file_id(path);
  if (!id) return found;
  for (const Flush& f : flushes)
    if (f.file == *id) found.push_back(&f);
  return found;
}

}  // namespace kvd::test

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  // RTLD_NEXT skips this definition; calling fsync by name would recurse.
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  std::shared_ptr<kvd::test::FsyncHook::Filter> filter;
  {
    std::lock_guard lock(kvd::test::hook_mutex);
    // Copied so the filter runs without the lock: one blocked at a gate must not stop other
    // threads' flushes, and the copy keeps it alive if the hook ends meanwhile.
    filter = kvd::test::hook;
  }
  if (filter)
    if (int e = (*filter)(fd, kvd::test::fd_path(fd)); e != 0) {
      errno = e;
      return -1;
    }
  return real(fd);
}
