#pragma once
// The per-user folders the desktop integration writes into; tests point them at
// a private tree.
#include <filesystem>

namespace kvd::browser {

struct UserFolders {
  std::filesystem::path data;       // the data folder of the programs
  std::filesystem::path home;       // $HOME
  std::filesystem::path config;     // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path data_home;  // $XDG_DATA_HOME, else ~/.local/share

  // From the environment of this process, read on every call.
  static UserFolders current();
};

}  // namespace kvd::browser
