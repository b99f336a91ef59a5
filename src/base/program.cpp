#include "base/program.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace kvd {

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
