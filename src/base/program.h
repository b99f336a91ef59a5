#pragma once
// The running program's own file and folder, read once from /proc/self/exe, the
// moment it started, and the priority of its background threads.
#include <chrono>
#include <filesystem>
#include <optional>

namespace kvd {

// The program file's path; nothing when the system cannot tell.
const std::optional<std::filesystem::path>& program_path();
// The folder the program file lies in.
std::optional<std::filesystem::path> program_dir();

// When this program started, on the clock the kernel stamps files with: every
// file it writes is last changed at this moment or later.
std::chrono::system_clock::time_point program_started();

// The calling thread only, at nice 10: background work (extraction, refreshes,
// checks) gives the processor and the disk to the user's own work first.
void lower_thread_priority();

}  // namespace kvd
