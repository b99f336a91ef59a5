/*
 * Works out the per-user folders from the environment, with the password database as the fallback
 * for the home folder.
 */
#include "gui/browser/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ipc/data_dir.h"

namespace kvd::browser {
namespace {

std::filesystem::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  // An empty path, when neither source names a folder.
  return {};
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_or(const char* name, const std::filesystem::path& fallback) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  return fallback;
}

}  // namespace

UserFolders UserFolders::current() {
  UserFolders f;
  f.data = data_dir();
  // Set before the next two: their fallbacks are built on it, so home /home/u gives
  // /home/u/.config.
  f.home = home_folder();
  f.config = xdg_or("XDG_CONFIG_HOME", f.home / ".config");
  f.data_home = xdg_or("XDG_DATA_HOME", f.home / ".local" / "share");
  return f;
}

}  // namespace kvd::browser
