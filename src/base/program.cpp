#include "base/program.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

namespace kvd {

namespace {

// Read before main: the coarse clock is the one file times come from, so a file of
// this program is never stamped before it (the fine clock may run a tick ahead).
const std::chrono::system_clock::time_point kStarted = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}();

}  // namespace

std::chrono::system_clock::time_point program_started() { return kStarted; }

const std::optional<std::filesystem::path>& program_path() {
  // Never destroyed: a detached one-shot thread may still ask for it while the
  // process exits.
  static const auto* path = new std::optional<std::filesystem::path>([]() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
  }());
  return *path;
}

std::optional<std::filesystem::path> program_dir() {
  const auto& exe = program_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

void lower_thread_priority() {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

}  // namespace kvd
