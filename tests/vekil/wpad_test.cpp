// Automatic discovery end to end: NetworkManager announces a script on nginx, the
// script sends one server through tinyproxy and the other direct.
#include <gtest/gtest.h>

#include "gui/tray/bus_fakes.h"
#include "net/agent.h"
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
  for (auto* n : {&proxied, &direct}) {
    const std::string u = n->url("/f.bin");
    auto r = send_request(make_agent(u, o), u, o, ByteRange{0, 999});
    ASSERT_TRUE(r) << r.error().key();
    EXPECT_EQ(r->read_all().value_or(""), test::pattern_bytes(test::RANDOM_FILE_SEED, 0, 1000));
  }
  const std::string logs = proxy.logs();
  EXPECT_NE(logs.find("127.0.0.1:" + std::to_string(proxied.port()) + "/f.bin"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("127.0.0.1:" + std::to_string(direct.port()) + "/f.bin"), std::string::npos) << logs;
  EXPECT_EQ(direct.access_log(1).size(), 1u);
}

}  // namespace
}  // namespace kvd
