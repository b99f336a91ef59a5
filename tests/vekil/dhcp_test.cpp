// The proxy script DHCP announced: NetworkManager on a private system bus, and the
// lease files of systemd-networkd and dhclient under a folder of the test's own.
#include "vekil/dhcp.h"

#include <gtest/gtest.h>

#include <cctype>

#include "gui/tray/bus_fakes.h"
#include "support/files.h"
#include "vekil/discovery.h"

namespace kvd::vekil {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(UsablePacUrl, OnlyHttpAddressesWithAHost) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://wpad.corp.example/wpad.dat", "http://wpad.corp.example/wpad.dat"},
      {"HTTPS://pac.example:8443/p.pac", "HTTPS://pac.example:8443/p.pac"},
      {"http://pac.example/p.pac\0\0"s, "http://pac.example/p.pac"},  // servers often send the C string's NUL
      {"ftp://pac.example/p.pac", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"wpad.corp.example/wpad.dat", std::nullopt},
      {"http://", std::nullopt},
      {"http:///p.pac", std::nullopt},
      {"http://@/p.pac", std::nullopt},
      {"http://pac.example/a b.pac", std::nullopt},
      {"http://pac.example/p.pac\r\nX: y", std::nullopt},
      {"http://pac.\0example/"s, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [announced, want] : cases) EXPECT_EQ(usable_pac_url(announced), want) << announced;
}

TEST(DhcpLeases, NetworkdKeepsOption252AsHex) {
  const std::string url = "http://pac.example/p.pac\0"s;
  EXPECT_EQ(networkd_lease_wpad("# This is private data. Do not parse.\nADDRESS=192.0.2.10\nOPTION_252=" + hex(url) +
                                "\nOPTION_224=00\n"),
            url);
  std::string upper = hex(url);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(networkd_lease_wpad("OPTION_252=" + upper + "\n"), url);
  EXPECT_EQ(networkd_lease_wpad("ADDRESS=192.0.2.10\n"), std::nullopt);
  EXPECT_EQ(networkd_lease_wpad("OPTION_252=http://pac.example/\n"), std::nullopt);
  EXPECT_EQ(networkd_lease_wpad("OPTION_252=687\n"), std::nullopt);
  EXPECT_EQ(networkd_lease_wpad("OPTION_2520=6868\n"), std::nullopt);
}

TEST(DhcpLeases, DhclientTakesTheNewestLeaseThatHasNotExpired) {
  const auto names = dhclient_wpad_names(
      "# declared and asked for, as the option is not known to dhclient\n"
      "option proxy-autoconf code 252 = text;\n"
      "interface \"eth1\" { option other code 251 = text; }\n"
      "request subnet-mask, routers, proxy-autoconf;\n");
  EXPECT_EQ(names, (std::vector<std::string>{"wpad", "proxy-autoconf"}));
  const auto now = std::chrono::system_clock::from_time_t(1798761600);  // 2027-01-01
  const std::string leases =
      "lease {\n  interface \"eth0\";\n  option wpad \"http://old.example/wpad.dat\";\n"
      "  expire 5 2099/12/31 10:00:00;\n}\n"
      "# lease { option wpad \"http://comment.example/\"; }\n"
      "lease {\n  interface \"eth0\";\n  option proxy-autoconf \"http://new.example/w\\\"q\\\\.dat\\000\";\n"
      "  expire epoch 4102444800; # Fri Jan 01 00:00:00 2100\n}\n"
      "lease {\n  option wpad \"http://expired.example/\";\n  expire 3 2020/01/01 00:00:00;\n}\n"
      "lease {\n  option domain-name \"corp.example\";\n  expire never;\n}\n";
  EXPECT_EQ(dhclient_lease_wpad(leases, names, now), "http://new.example/w\"q\\.dat\0"s);
  // Without the declared name only the plain one is seen.
  EXPECT_EQ(dhclient_lease_wpad(leases, {"wpad"}, now), "http://old.example/wpad.dat");
  // Past every expiry but "never", nothing is left.
  EXPECT_EQ(dhclient_lease_wpad(leases, names, std::chrono::system_clock::from_time_t(4102444800 + 1)), std::nullopt);
  // An option of type string is written as colon-separated hex, leading zeros left out.
  EXPECT_EQ(dhclient_lease_wpad("lease { option wpad 68:74:74:70:3a:2f:2f:68:2f:0; expire never; }", names, now),
            "http://h/\0"s);
  EXPECT_EQ(dhclient_lease_wpad("lease { option wpad \"http://cut", names, now), std::nullopt);
  EXPECT_EQ(dhclient_lease_wpad("", names, now), std::nullopt);
}

// A machine's DHCP clients as they keep the announcement, under `root`.
struct LeaseFolder {
  test::TempDir root{"kvd-dhcp"};
  void networkd(const std::string& announced) {
    fs::create_directories(root / "run/systemd/netif/leases");
    test::write_file(root / "run/systemd/netif/leases/2", "ADDRESS=192.0.2.10\nOPTION_252=" + hex(announced) + "\n");
  }
  void dhclient(const std::string& announced, const std::string& expire = "never") {
    fs::create_directories(root / "etc/dhcp");
    fs::create_directories(root / "var/lib/dhcp");
    test::write_file(root / "etc/dhcp/dhclient.conf", "option proxy-pac code 252 = text;\nrequest proxy-pac;\n");
    test::write_file(root / "var/lib/dhcp/dhclient.eth0.leases",
                     "lease {\n  option proxy-pac \"" + announced + "\";\n  expire " + expire + ";\n}\n");
  }
  WpadSources sources(bool network_manager) const { return {network_manager, std::chrono::milliseconds(2000), root.path()}; }
};

TEST(DhcpPacUrl, NetworkManagerThenNetworkdThenDhclient) {
  auto bus = test::PrivateBus::start(G_BUS_TYPE_SYSTEM);
  ASSERT_TRUE(bus);
  LeaseFolder leases;
  leases.networkd("http://networkd.example/wpad.dat");
  leases.dhclient("http://dhclient.example/wpad.dat\\000");
  fs::create_directories(leases.root / "var/lib/dhcp/not-a-file.leases");  // passed over
  {
    test::FakeNetworkManager nm("http://nm.example/wpad.dat");
    ASSERT_TRUE(nm.service->wait_owned());
    EXPECT_EQ(network_manager_wpad(std::chrono::seconds(2)), "http://nm.example/wpad.dat");
    EXPECT_EQ(dhcp_pac_url(leases.sources(true)), "http://nm.example/wpad.dat");
    EXPECT_EQ(dhcp_pac_url(leases.sources(false)), "http://networkd.example/wpad.dat");
  }
  {
    test::FakeNetworkManager wrong("ftp://nm.example/wpad.dat");
    ASSERT_TRUE(wrong.service->wait_owned());
    EXPECT_EQ(dhcp_pac_url(leases.sources(true)), "http://networkd.example/wpad.dat");
  }
  {
    test::FakeNetworkManager offline(std::nullopt, false);
    ASSERT_TRUE(offline.service->wait_owned());
    EXPECT_EQ(network_manager_wpad(std::chrono::seconds(2)), std::nullopt);
    leases.networkd("wpad.corp.example");
    EXPECT_EQ(dhcp_pac_url(leases.sources(true)), "http://dhclient.example/wpad.dat");
  }
  // No NetworkManager on the bus at all, and a lease that has run out.
  leases.dhclient("http://dhclient.example/wpad.dat", "epoch 1000");
  EXPECT_EQ(dhcp_pac_url(leases.sources(true)), std::nullopt);
}

TEST(DhcpPacUrl, NoSystemBusIsNoAnswer) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kvd-bus", 1);
  EXPECT_EQ(network_manager_wpad(std::chrono::seconds(2)), std::nullopt);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(DiscoverProxy, TriesTheDhcpAnnouncementBeforeTheDnsNames) {
  LeaseFolder leases;
  fs::create_directories(leases.root / "etc");
  test::write_file(leases.root / "etc/resolv.conf", "nameserver 192.0.2.53\nsearch corp.example\n");
  const std::string script = "function FindProxyForURL(url, host) { return 'PROXY from-dhcp:3128'; }";
  std::vector<std::string> fetched;
  bool dhcp_answers = false;
  auto fetch = [&](const std::string& url) -> std::optional<std::string> {
    fetched.push_back(url);
    if (dhcp_answers && url == "http://dhcp.example/p.pac") return script;
    return std::nullopt;
  };
  auto first_two = [&] { return std::vector<std::string>(fetched.begin(), fetched.begin() + std::min<std::size_t>(2, fetched.size())); };

  // The announced script cannot be fetched: the DNS names come next.
  leases.networkd("http://dhcp.example/p.pac");
  EXPECT_EQ(discover_proxy("http://files.example/f", "", fetch, leases.sources(false)), std::nullopt);
  EXPECT_EQ(first_two(), (std::vector<std::string>{"http://dhcp.example/p.pac", "http://wpad.corp.example/wpad.dat"}));

  fetched.clear();
  dhcp_answers = true;
  EXPECT_EQ(discover_proxy("http://files.example/f", " ", fetch, leases.sources(false)), "http://from-dhcp:3128");
  EXPECT_EQ(fetched, std::vector<std::string>{"http://dhcp.example/p.pac"});

  // An announcement that is not an http address is passed over.
  fetched.clear();
  leases.networkd("file:///tmp/p.pac");
  EXPECT_EQ(discover_proxy("http://files.example/f", "", fetch, leases.sources(false)), std::nullopt);
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(fetched.front(), "http://wpad.corp.example/wpad.dat");

  // A PAC address of its own never asks DHCP.
  fetched.clear();
  leases.networkd("http://dhcp.example/p.pac");
  discover_proxy("http://files.example/f", "http://given.example/p.pac", fetch, leases.sources(false));
  EXPECT_EQ(fetched, std::vector<std::string>{"http://given.example/p.pac"});
}

}  // namespace
}  // namespace kvd::vekil
