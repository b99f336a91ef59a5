#pragma once
// Where every program of the system keeps its per-user data: one rule, evaluated
// in each process.
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kvd {

// In order: $KVD_DATA_DIR as given (even empty); "Data" beside the program when a
// file portable.txt sits there; $XDG_DATA_HOME or ~/.local/share with the folder
// "MarluneDownloadManager"; else that folder in the user's runtime folder. Reads
// the environment on every call and creates nothing.
std::filesystem::path data_dir();

// "Data" beside the running program when portable.txt is a file there. Decided
// on the first call and kept for the life of the process.
std::optional<std::filesystem::path> portable_data_dir();

// The answer of portable_data_dir for a given program file.
std::optional<std::filesystem::path> portable_dir_for(const std::filesystem::path& program);

// The last resort when the user has neither XDG_RUNTIME_DIR nor a home: a folder
// of our own under /tmp, which writers must check before trusting.
std::filesystem::path shared_tmp_fallback();

// Creates the data folder and its missing parents, each private to the user
// (0700). Under shared_tmp_fallback() it also refuses a folder that another user
// owns or can write to.
std::expected<void, std::error_code> prepare_data_dir(const std::filesystem::path& dir);

// A folder that is ours alone: a real folder (not a link), owned by this user,
// writable by nobody else.
std::expected<void, std::error_code> check_private_dir(const std::filesystem::path& dir);

}  // namespace kvd
