#pragma once
// The browser bridge's native-messaging host: the two host manifests in the data
// folder, and a copy of the right one in every browser's per-user host folder.
// Chromium-family browsers read ~/.config/<browser>/NativeMessagingHosts, Firefox
// ~/.mozilla/native-messaging-hosts; the stores' update entries have no per-user
// form on Linux, so nothing installs the extension by itself.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/browser/user_folders.h"

namespace kvd::browser {

inline constexpr std::string_view kNativeHostName = "com.marlune.kvd";

struct BrowserHost {
  std::string name;               // shown in messages
  std::filesystem::path folder;   // where the browser looks for host manifests
  bool firefox = false;           // which of the two manifests it takes
};

// The eight browsers in the order they are installed for.
std::vector<BrowserHost> browser_hosts(const UserFolders& folders);

// kvd-kopru beside the running program; the bare name when its folder is unknown.
std::filesystem::path bridge_exe_path();
// <data>/native/com.marlune.kvd.json, or .firefox.json. Creates nothing.
std::filesystem::path native_manifest_path(const std::filesystem::path& data, bool firefox);
std::filesystem::path native_manifest_path(bool firefox);
// The unpacked extension beside the program, and Firefox's add-on package: the
// loose one when it is there, else the signed one (whether or not it exists).
std::filesystem::path chromium_extension_dir(const std::filesystem::path& program_dir);
std::filesystem::path chromium_extension_dir();
std::filesystem::path firefox_addon_path(const std::filesystem::path& program_dir);
std::filesystem::path firefox_addon_path();

// The manifest text: sorted keys, two-space indent, no newline at the end.
std::string native_host_manifest(const std::filesystem::path& bridge, bool firefox);

// Writes both manifests, then one per browser, in order. The first failure ends
// it: "<bridge> bulunamadi", a system error text, or "<browser> kaydi yazilamadi".
Status install_browser_integration(const std::filesystem::path& bridge, const UserFolders& folders);
Status install_browser_integration();

// Undoes the install: every browser's copy and both manifests, failures ignored.
void remove_browser_integration(const UserFolders& folders);

// The browser has our host: its manifest in the data folder, its copy and the bridge exist.
bool installed_for(const UserFolders& folders, const BrowserHost& host, const std::filesystem::path& bridge);

}  // namespace kvd::browser
