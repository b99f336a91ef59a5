#pragma once
// Starting other programs: always an argument list for execvp, never a shell
// line, so no address or file name can change what runs. Every child we start
// is reaped, and none inherits our descriptors (ours are all close-on-exec).
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvd::winsys {

// Starts argv[0] (searched on PATH) in a session of its own, in `folder` when
// one is given, standard input and output on /dev/null, without waiting; a
// thread of ours reaps it when it ends. The errno when it could not be started.
std::expected<void, std::error_code> spawn_detached(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& folder = {});

struct Captured {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;     // standard output, at most `max_out` bytes kept
};

// Runs argv and waits for it, standard input empty, standard error discarded.
// Nothing when it could not be started.
std::optional<Captured> run_captured(const std::vector<std::string>& argv, std::size_t max_out = 1u << 20);

// Returns once the process has ended, is not there (or not ours to watch), or
// `limit` has passed.
void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace kvd::winsys
