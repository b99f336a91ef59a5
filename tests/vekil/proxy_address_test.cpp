#include "vekil/proxy_address.h"

#include <gtest/gtest.h>

namespace kvd::vekil {
namespace {

// One reading serves HTTP and FTP, so one table covers both.
TEST(ParseProxy, ReadsEveryFormOfAProxyText) {
  struct Case {
    std::string text, scheme, host;
    std::uint16_t port;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"http://127.0.0.1", "http", "127.0.0.1", 8080, {}, {}},  // the manual proxy's default port
      {"127.0.0.1", "http", "127.0.0.1", 8080, {}, {}},
      {"proxy:3128", "http", "proxy", 3128, {}, {}},
      {"HTTP://Proxy:81/", "http", "Proxy", 81, {}, {}},
      {"https://proxy", "https", "proxy", 8080, {}, {}},
      {"http://proxy:+3128/path?q#f", "http", "proxy", 3128, {}, {}},
      {"socks5://gw", "socks5", "gw", 1080, {}, {}},
      {"SOCKS4A://gw:1081", "socks4a", "gw", 1081, {}, {}},
      {"socks://u:p@gw", "socks", "gw", 1080, "u", "p"},
      {"socks5h://a%40b:p%3Aw@gw:9050", "socks5h", "gw", 9050, "a@b", "p:w"},
      {"http://user@proxy:1", "http", "proxy", 1, "user", {}},
      {"http://u:@proxy", "http", "proxy", 8080, "u", ""},
      {"http://x@y@proxy:2", "http", "proxy", 2, "x@y", {}},
      {"http://[::1]:3128", "http", "::1", 3128, {}, {}},
      {"[fe80::1]", "http", "fe80::1", 8080, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_proxy(c.text);
    ASSERT_TRUE(p) << p.error().fmt();
    EXPECT_EQ(p->scheme, c.scheme);
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
  }
}

TEST(ParseProxy, TextsThatCannotBeReadAreErrorsWithThePasswordHidden) {
  const std::pair<std::string, std::string> cases[] = {
      {"htp://127.0.0.1:3128", "htp://127.0.0.1:3128"},
      {"ftp://proxy:21", "ftp://proxy:21"},
      {"", ""},
      {"http://", "http://"},
      {"http://:3128", "http://:3128"},
      {"http://u:secret@:3128", "http://u:***@:3128"},
      {"htp://u:secret@proxy", "htp://u:***@proxy"},
      {"proxy:0", "proxy:0"},
      {"proxy:65536", "proxy:65536"},
      {"proxy:80a", "proxy:80a"},
      {"proxy:", "proxy:"},
      {"http://[::1", "http://[::1"},
      {"http://[::1]x", "http://[::1]x"},
      {"http://pro xy:1", "http://pro xy:1"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    auto p = parse_proxy(text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), Error::keyed("err.proxy", {shown}));
  }
}

TEST(ChooseProxy, TheManualProxyWinsAndAnUnreadableOneIsNeverBypassed) {
  auto none = choose_proxy("http://host/", std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A PAC address that answers nothing is never asked while a manual proxy is set.
  auto manual = choose_proxy("ftp://host:21/", "socks5://gw", std::string("http://127.0.0.1:1/none.pac"));
  ASSERT_TRUE(manual && *manual);
  EXPECT_EQ((*manual)->text, "socks5://gw");
  EXPECT_EQ((*manual)->address.port, 1080);
  auto bad = choose_proxy("http://host/", "htp://gw", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has_key("err.proxy"));
}

}  // namespace
}  // namespace kvd::vekil
