/*
 * Installs, removes and checks the native-messaging host manifests that let browsers start the
 * bridge program. One text is built for Chromium-family browsers and one for Firefox; both go to
 * the data folder, then each row of browser_hosts gets the text its firefox flag selects. Removal
 * and the installed check walk the same paths, so a change to a folder or file name must reach all
 * three. The overloads without folders or a program folder fill in the current user's and the
 * running program's.
 */
#include "gui/browser/installer.h"

#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/program.h"
#include "ipc/data_dir.h"

namespace kvd::browser {
namespace {

// Build settings (see CMakeLists.txt): the unpacked extension's id, then the ids of
// the Chrome Web Store and Edge Add-ons listings, and Firefox's add-on id.
constexpr std::string_view kChromiumIds[] = {KVD_EXTENSION_ID_UNPACKED, KVD_EXTENSION_ID_CHROME,
                                             KVD_EXTENSION_ID_EDGE};
constexpr std::string_view kFirefoxId = KVD_FIREFOX_ADDON_ID;
constexpr std::string_view kDescription = "Marlune Download Manager tarayici koprusu";

std::string system_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// The two names differ because both manifests share one data folder. In the browsers' own folders
// each copy has the plain .json name, Firefox's included.
std::string host_file_name(bool firefox) {
  return std::string(kNativeHostName) + (firefox ? ".firefox.json" : ".json");
}

// Creates missing parent folders first; a folder that already exists is no error. Both kinds of
// failure come back as system error text.
Status write_manifest(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::message(system_text(ec)));
  if (auto written = write_atomic(path, text); !written) return fail(Error::message(system_text(written.error())));
  return {};
}

}  // namespace

// The order is also the order of writing, and since an install stops at the first failure, it
// decides which browsers already have their copy by then. Chromium-family folders hang off the
// config folder, Firefox's off the home folder.
std::vector<BrowserHost> browser_hosts(const UserFolders& f) {
  auto chromium = [&](std::string name, const std::filesystem::path& dir) {
    return BrowserHost{std::move(name), f.config / dir / "NativeMessagingHosts", false};
  };
  return {
      chromium("Google Chrome", "google-chrome"),
      chromium("Microsoft Edge", "microsoft-edge"),
      chromium("Opera", "opera"),
      chromium("Yandex", "yandex-browser"),
      chromium("Brave", std::filesystem::path("BraveSoftware") / "Brave-Browser"),
      chromium("Vivaldi", "vivaldi"),
      chromium("Chromium", "chromium"),
      BrowserHost{"Mozilla Firefox", f.home / ".mozilla" / "native-messaging-hosts", true},
  };
}

std::filesystem::path bridge_exe_path() {
  if (auto dir = program_dir()) return *dir / "kvd-kopru";
  return "kvd-kopru";
}

std::filesystem::path native_manifest_path(const std::filesystem::path& data, bool firefox) {
  return data / "native" / host_file_name(firefox);
}

std::filesystem::path native_manifest_path(bool firefox) { return native_manifest_path(data_dir(), firefox); }

std::filesystem::path chromium_extension_dir(const std::filesystem::path& program_dir) {
  return program_dir / "extension" / "chromium";
}

// With an unknown program folder this gives the relative path extension/chromium, not an empty
// one.
std::filesystem::path chromium_extension_dir() {
  return chromium_extension_dir(program_dir().value_or(std::filesystem::path()));
}

std::filesystem::path firefox_addon_path(const std::filesystem::path& program_dir) {
  std::filesystem::path ext = program_dir / "extension";
  std::error_code ec;
  // The status call fills ec before ec is tested. A loose package whose state cannot be read
  // therefore counts as absent, and the signed path is returned.
  if (std::filesystem::status(ext / "kvd-firefox.xpi", ec).type() != std::filesystem::file_type::not_found && !ec)
    return ext / "kvd-firefox.xpi";
  return ext / "imzali" / "kvd-firefox.xpi";
}

std::filesystem::path firefox_addon_path() { return firefox_addon_path(program_dir().value_or(std::filesystem::path())); }

std::string native_host_manifest(const std::filesystem::path& bridge, bool firefox) {
  json::Value::Object m;
  if (firefox) {
    m["allowed_extensions"] = json::Value::Array{json::Value(kFirefoxId)};
  } else {
    json::Value::Array origins;
    for (std::string_view id : kChromiumIds) origins.emplace_back("chrome-extension://" + std::string(id) + "/");
    m["allowed_origins"] = std::move(origins);
  }
  m["description"] = kDescription;
  m["name"] = kNativeHostName;
  m["path"] = bridge.string();
  m["type"] = "stdio";
  json::Writer w(json::Style::Pretty);
  w.value(json::Value(std::move(m)));
  return w.take();
}

// The bridge is looked for before anything is written, so a missing bridge leaves no files behind.
// A later failure does not roll back the manifests written up to then.
Status install_browser_integration(const std::filesystem::path& bridge, const UserFolders& folders) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(bridge, ec))) return fail(Error::message(bridge.string() + " bulunamadi"));
  std::string manifests[2];
  for (bool firefox : {false, true}) {
    // The bool is the index: 0 holds the Chromium text and 1 the Firefox text, matching
    // host.firefox below.
    manifests[firefox] = native_host_manifest(bridge, firefox);
    if (auto w = write_manifest(native_manifest_path(folders.data, firefox), manifests[firefox]); !w) return w;
  }
  // The browsers read the manifest from their own folder: each gets a copy.
  for (const BrowserHost& host : browser_hosts(folders)) {
    // The folder is created even for a browser the user does not have. The system's reason is
    // replaced by a message naming the browser.
    if (!write_manifest(host.folder / (std::string(kNativeHostName) + ".json"), manifests[host.firefox]))
      return fail(Error::message(host.name + " kaydi yazilamadi"));
  }
  return {};
}

Status install_browser_integration() { return install_browser_integration(bridge_exe_path(), UserFolders::current()); }

// One error code is reused and not read, so a file that is already gone does not stop the rest.
// Only files are removed; the folders made by the install stay.
void remove_browser_integration(const UserFolders& folders) {
  std::error_code ec;
  for (const BrowserHost& host : browser_hosts(folders))
    std::filesystem::remove(host.folder / (std::string(kNativeHostName) + ".json"), ec);
  for (bool firefox : {false, true}) std::filesystem::remove(native_manifest_path(folders.data, firefox), ec);
}

// Tests presence only, without reading the manifests. An error while looking at a path counts as
// not installed.
bool installed_for(const UserFolders& folders, const BrowserHost& host, const std::filesystem::path& bridge) {
  std::error_code ec;
  return std::filesystem::is_regular_file(native_manifest_path(folders.data, host.firefox), ec) &&
         std::filesystem::is_regular_file(host.folder / (std::string(kNativeHostName) + ".json"), ec) &&
         std::filesystem::exists(bridge, ec);
}

}  // namespace kvd::browser
