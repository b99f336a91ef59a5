// Automatic discovery end to end: NetworkManager announces a script on nginx, the
// script sends one server through tinyproxy and the other direct.
#include <gtest/gtest.h>

#include "gui/tray/bus_fakes.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/proxies.h"

namespace kvd {
namespace {

TEST(Wpad, TheScriptNetworkManagerAnnouncesChoosesTheProxy) {
  auto bus = test::PrivateBus::start(G_BUS_TYPE_SYSTEM);
  ASSERT_TRUE(bus);
  test::Tinyproxy proxy;
  test::Nginx proxied, direct;
  for (auto* n : {&proxied, &direct}) std::filesystem::copy_file(test::random_file(100000), n->root() / "f.bin");
  test::write_file(proxied.root() / "wpad.dat",
                   "function FindProxyForURL(url, host) {"
                   "  if (url == 'http://127.0.0.1:" + std::to_string(proxied.port()) + "/')"
                   "    return 'PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "';"
                   "  return 'DIRECT'; }");
  test::FakeNetworkManager nm(proxied.url("/wpad.dat"));
  ASSERT_TRUE(nm.service->wait_owned());

  DownloadOptions o;
  o.pac_url = "";  // discovery
  o.connections = 2;
  o.min_piece = 16384;
  for (auto* n : {&proxied, &direct}) {
    test::TempDir dir;
    const std::string u = n->url("/f.bin");
    auto probe = probe_url(u, o);
    ASSERT_TRUE(probe) << probe.error().key();
    Progress progress;
    auto done = download_dispatch(u, dir / "f.bin", o, progress, *probe);
    ASSERT_TRUE(done) << done.error().key();
    EXPECT_EQ(test::sha256_file(dir / "f.bin"), test::sha256_file(test::random_file(100000)));
  }
  const std::string logs = proxy.logs();
  EXPECT_NE(logs.find("127.0.0.1:" + std::to_string(proxied.port()) + "/f.bin"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("127.0.0.1:" + std::to_string(direct.port()) + "/f.bin"), std::string::npos) << logs;
  EXPECT_FALSE(direct.access_log(1).empty());
}

}  // namespace
}  // namespace kvd
