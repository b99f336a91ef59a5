// The host manifests and every browser's copy, written into a private tree.
#include "gui/browser/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "support/files.h"

namespace kvd::browser {
namespace {

struct Tree {
  test::TempDir root{"kvd-browser"};
  UserFolders folders{root / "data", root / "home", root / "home" / ".config", root / "home" / ".local" / "share"};
  std::filesystem::path bridge = root / "bin dir" / "kvd-kopru";

  Tree() {
    std::filesystem::create_directories(bridge.parent_path());
    test::write_file(bridge, "#!/bin/sh\n");
  }
};

json::Value parse(const std::filesystem::path& path) {
  auto v = json::parse(test::read_file(path));
  EXPECT_TRUE(v.has_value()) << path;
  return v.value_or(json::Value());
}

TEST(BrowserInstaller, ManifestsHaveSortedKeysAndTheBridgePath) {
  const std::filesystem::path bridge = "/opt/Marlune \"Apps\"/kvd-kopru";
  const std::string chromium = native_host_manifest(bridge, false);
  const std::string firefox = native_host_manifest(bridge, true);
  EXPECT_NE(chromium.back(), '\n');
  EXPECT_NE(chromium.find("\n  \"allowed_origins\": [\n    \"chrome-extension://"), std::string::npos) << chromium;
  auto keys_order = [](const std::string& text, std::initializer_list<const char*> keys) {
    std::size_t at = 0;
    for (const char* k : keys) {
      std::size_t found = text.find(std::string("\"") + k + "\":");
      if (found == std::string::npos || found < at) return false;
      at = found;
    }
    return true;
  };
  EXPECT_TRUE(keys_order(chromium, {"allowed_origins", "description", "name", "path", "type"})) << chromium;
  EXPECT_TRUE(keys_order(firefox, {"allowed_extensions", "description", "name", "path", "type"})) << firefox;

  auto c = json::parse(chromium).value();
  const auto& origins = *c.find("allowed_origins")->if_array();
  ASSERT_EQ(origins.size(), 3u);
  for (const auto& o : origins) {
    const std::string& s = *o.if_string();
    EXPECT_TRUE(s.starts_with("chrome-extension://") && s.ends_with("/")) << s;
    EXPECT_EQ(s.size(), std::string("chrome-extension:///").size() + 32) << s;
  }
  EXPECT_EQ(*c.find("path")->if_string(), bridge.string());
  EXPECT_EQ(*c.find("name")->if_string(), "com.marlune.kvd");
  EXPECT_EQ(*c.find("type")->if_string(), "stdio");

  auto f = json::parse(firefox).value();
  EXPECT_EQ(f.find("allowed_origins"), nullptr);
  ASSERT_EQ(f.find("allowed_extensions")->if_array()->size(), 1u);
  EXPECT_NE(f.find("allowed_extensions")->if_array()->front().if_string()->find('@'), std::string::npos);
}

TEST(BrowserInstaller, WritesBothManifestsAndACopyPerBrowser) {
  Tree t;
  ASSERT_TRUE(install_browser_integration(t.bridge, t.folders).has_value());
  EXPECT_EQ(parse(native_manifest_path(t.folders.data, false)), parse(t.folders.config / "chromium" /
                                                                     "NativeMessagingHosts" / "com.marlune.kvd.json"));
  const auto hosts = browser_hosts(t.folders);
  ASSERT_EQ(hosts.size(), 8u);
  for (const BrowserHost& host : hosts) {
    auto copy = parse(host.folder / "com.marlune.kvd.json");
    EXPECT_EQ(copy, parse(native_manifest_path(t.folders.data, host.firefox))) << host.name;
    EXPECT_EQ(*copy.find("path")->if_string(), t.bridge.string()) << host.name;
    EXPECT_TRUE(installed_for(t.folders, host, t.bridge)) << host.name;
  }
  EXPECT_EQ(hosts.back().folder, t.folders.home / ".mozilla" / "native-messaging-hosts");
  EXPECT_TRUE(hosts.back().firefox);

  // Again: the same files, now naming the bridge at its new place.
  const std::filesystem::path moved = t.root / "kvd-kopru";
  std::filesystem::rename(t.bridge, moved);
  EXPECT_FALSE(installed_for(t.folders, hosts.front(), t.bridge));
  ASSERT_TRUE(install_browser_integration(moved, t.folders).has_value());
  EXPECT_EQ(*parse(hosts[3].folder / "com.marlune.kvd.json").find("path")->if_string(), moved.string());

  remove_browser_integration(t.folders);
  for (const BrowserHost& host : hosts) EXPECT_FALSE(std::filesystem::exists(host.folder / "com.marlune.kvd.json"));
  EXPECT_FALSE(std::filesystem::exists(native_manifest_path(t.folders.data, false)));
  EXPECT_FALSE(std::filesystem::exists(native_manifest_path(t.folders.data, true)));
}

TEST(BrowserInstaller, FailuresNameTheBridgeOrTheFirstBrowserAndStopThere) {
  {
    Tree t;
    std::filesystem::remove(t.bridge);
    auto r = install_browser_integration(t.bridge, t.folders);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().fmt(), t.bridge.string() + " bulunamadi");
    EXPECT_FALSE(std::filesystem::exists(t.folders.data / "native"));
    EXPECT_FALSE(std::filesystem::exists(t.folders.config));
  }
  {
    // Opera's folder is taken by a file: Chrome and Edge are done, nothing after Opera.
    Tree t;
    std::filesystem::create_directories(t.folders.config);
    test::write_file(t.folders.config / "opera", "not a folder");
    auto r = install_browser_integration(t.bridge, t.folders);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().fmt(), "Opera kaydi yazilamadi");
    const auto hosts = browser_hosts(t.folders);
    EXPECT_TRUE(std::filesystem::exists(hosts[0].folder / "com.marlune.kvd.json"));
    EXPECT_TRUE(std::filesystem::exists(hosts[1].folder / "com.marlune.kvd.json"));
    for (std::size_t i = 3; i < hosts.size(); ++i)
      EXPECT_FALSE(std::filesystem::exists(hosts[i].folder / "com.marlune.kvd.json")) << hosts[i].name;
  }
  if (geteuid() != 0) {
    // A data folder that cannot take the manifests: the system's reason, no browser touched.
    Tree t;
    std::filesystem::create_directories(t.folders.data);
    chmod(t.folders.data.c_str(), 0500);
    auto r = install_browser_integration(t.bridge, t.folders);
    chmod(t.folders.data.c_str(), 0700);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().fmt().find("(os error 13)"), std::string::npos) << r.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(t.folders.config));
  }
}

}  // namespace
}  // namespace kvd::browser
