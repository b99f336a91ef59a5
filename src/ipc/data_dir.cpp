#include "ipc/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/program.h"

namespace kvd {

namespace {

constexpr const char* FOLDER = "MarluneDownloadManager";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// XDG rules: an unset, empty or relative value is as good as none.
std::optional<std::filesystem::path> xdg_dir(const char* name) {
  auto v = env(name);
  if (!v || v->empty() || !v->starts_with('/')) return std::nullopt;
  return std::filesystem::path(*v);
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::optional<std::filesystem::path> portable_dir_for(const std::filesystem::path& program) {
  if (program.empty() || !program.has_parent_path()) return std::nullopt;
  auto folder = program.parent_path();
  std::error_code ec;
  // is_regular_file follows a link to its target; a folder of that name does not count.
  if (!std::filesystem::is_regular_file(folder / "portable.txt", ec)) return std::nullopt;
  return folder / "Data";
}

std::optional<std::filesystem::path> portable_data_dir() {
  static const std::optional<std::filesystem::path> answer =
      program_path() ? portable_dir_for(*program_path()) : std::nullopt;
  return answer;
}

std::filesystem::path shared_tmp_fallback() {
  return std::filesystem::path("/tmp") / ("kvd-" + std::to_string(geteuid()));
}

std::filesystem::path data_dir() {
  if (auto v = env("KVD_DATA_DIR")) return std::filesystem::path(*v);
  if (auto portable = portable_data_dir()) return *portable;
  if (auto data_home = xdg_dir("XDG_DATA_HOME")) return *data_home / FOLDER;
  if (auto home = xdg_dir("HOME")) return *home / ".local" / "share" / FOLDER;
  if (auto runtime = xdg_dir("XDG_RUNTIME_DIR")) return *runtime / FOLDER;
  return shared_tmp_fallback() / FOLDER;
}

std::expected<void, std::error_code> prepare_data_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};  // the current folder
  // /tmp is shared: someone else may have made our folder there first, to read
  // or plant files. It is checked before anything goes into it.
  const auto shared = shared_tmp_fallback();
  std::filesystem::path so_far;
  for (const auto& piece : dir) {
    so_far /= piece;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
    if (so_far == shared)
      if (auto own = check_private_dir(so_far); !own) return own;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<void, std::error_code> check_private_dir(const std::filesystem::path& dir) {
  struct stat own {};
  if (::lstat(dir.c_str(), &own) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(own.st_mode) || own.st_uid != geteuid() || (own.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  return {};
}

}  // namespace kvd
