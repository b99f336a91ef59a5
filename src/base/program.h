#pragma once
// The running program's own file and folder, read once from /proc/self/exe, and
// the priority of its background threads.
#include <filesystem>
#include <optional>

namespace kvd {

// The program file's path; nothing when the system cannot tell.
const std::optional<std::filesystem::path>& program_path();
// The folder the program file lies in.
std::optional<std::filesystem::path> program_dir();

// The calling thread only, at nice 10: background work (extraction, refreshes,
// checks) gives the processor and the disk to the user's own work first.
void lower_thread_priority();

}  // namespace kvd
