#pragma once
// The running program's own file and folder, read once from /proc/self/exe.
#include <filesystem>
#include <optional>

namespace kvd {

// The program file's path; nothing when the system cannot tell.
const std::optional<std::filesystem::path>& program_path();
// The folder the program file lies in.
std::optional<std::filesystem::path> program_dir();

}  // namespace kvd
