#include "support/fsync_hook.h"

#include <dlfcn.h>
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
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool atomic_temporary(const std::string& path) {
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

}  // namespace kvd::test

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  std::shared_ptr<kvd::test::FsyncHook::Filter> filter;
  {
    std::lock_guard lock(kvd::test::hook_mutex);
    filter = kvd::test::hook;
  }
  if (filter)
    if (int e = (*filter)(fd, kvd::test::fd_path(fd)); e != 0) {
      errno = e;
      return -1;
    }
  return real(fd);
}
