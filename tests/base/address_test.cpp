#include "base/address.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

TEST(AddressParts, AsTheClientsReadThem) {
  struct Case {
    std::string_view address, scheme;
    std::optional<std::string_view> user_info;
    std::string_view host, port;
  };
  const Case cases[] = {
      {"https://x@good.example:1@evil.example/f", "https", "x@good.example:1", "evil.example", ""},
      {"ftp://u:p@h:21/f?x@y", "ftp", "u:p", "h", "21"},
      {"http://h/a@b", "http", std::nullopt, "h", ""},
      {"http://a.b?x=@c", "http", std::nullopt, "a.b", ""},
      {"http://[::1]:8080/", "http", std::nullopt, "::1", "8080"},
      {"http://u@[fe80::2]/", "http", "u", "fe80::2", ""},
      {"example.org:81/path", "", std::nullopt, "example.org", "81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto p = split_address(c.address);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.user_info, c.user_info);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
  }
}

TEST(AddressPasswords, NeverKeptNorShown) {
  struct Case {
    std::string_view address, shown, kept;
  };
  const Case cases[] = {
      {"ftp://u:p@h:21/f?x@y", "ftp://u:***@h:21/f?x@y", "ftp://u@h:21/f?x@y"},
      {"ftp://u:p@ss@h/f", "ftp://u:***@h/f", "ftp://u@h/f"},
      {"http://h/a@b", "http://h/a@b", "http://h/a@b"},
      {"ftp://anon@h/f", "ftp://anon@h/f", "ftp://anon@h/f"},
      {"not a url", "not a url", "not a url"},
      // A "?" or "#" typed in a password still leaves nothing of it in view.
      {"https://u:pa?ss@h/f", "https://u:***@h/f", "https://u@h/f"},
      {"https://u:pa#ss@h/", "https://u:***@h/", "https://u@h/"},
      // A proxy written without a scheme.
      {"user:pw@proxy:8080", "user:***@proxy:8080", "user@proxy:8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_for_display(c.address), c.shown) << c.address;
    EXPECT_EQ(address_without_password(c.address), c.kept) << c.address;
  }
}

// A field shows the display form; left as shown, it keeps the stored address.
TEST(AddressPasswords, ATextLeftAsShownStandsForTheStoredAddress) {
  struct Case {
    std::string_view text, stored, meant;
  };
  const Case cases[] = {
      {"http://ali:***@h/f", "http://ali:hunter2@h/f", "http://ali:hunter2@h/f"},
      {"http://ali:hunter2@h/f", "http://ali:hunter2@h/f", "http://ali:hunter2@h/f"},
      // The path edited, the hidden password left: it stays, also when typed back.
      {"http://ali:***@h/g", "http://ali:hunter2@h/f", "http://ali:hunter2@h/g"},
      {"http://ali:***@h/f", "http://ali:hunter2@h/fx", "http://ali:hunter2@h/f"},
      {"HTTP://ali:***@H:80/f?x", "http://ali:hunter2@h/f", "HTTP://ali:hunter2@H:80/f?x"},
      // Another user, host, port or scheme never gets it.
      {"http://veli:***@h/f", "http://ali:hunter2@h/f", "http://veli:***@h/f"},
      {"http://ali:***@evil.example/f", "http://ali:hunter2@h/f", "http://ali:***@evil.example/f"},
      {"http://ali:***@h:8080/f", "http://ali:hunter2@h/f", "http://ali:***@h:8080/f"},
      {"https://ali:***@h/f", "http://ali:hunter2@h/f", "https://ali:***@h/f"},
      {"http://ali:***@h#@evil.example/", "http://ali:hunter2@h/f", "http://ali:***@h#@evil.example/"},
      {"http://ali:x***@h/g", "http://ali:hunter2@h/f", "http://ali:x***@h/g"},
      {"https://new.example/f", "http://ali:hunter2@h/f", "https://new.example/f"},
      {"http://ali:***@h/f", "http://ali:***@h/f", "http://ali:***@h/f"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_from_shown(c.text, c.stored), c.meant) << c.text;
}

TEST(AddressOrigin, SchemeHostAndPortWithTheSchemesOwnPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://H.Example/a?b", "https://h.example:443"},
      {"https://user:pw@h.example:443/x", "https://h.example:443"},
      {"http://h.example/", "http://h.example:80"},
      {"HTTP://h.example:8080", "http://h.example:8080"},
      {"ftp://u@h.example/f", "ftp://h.example:21"},
      {"ftps://h.example/f", "ftps://h.example:990"},
      {"http://[::1]:81/x", "http://[::1]:81"},
      {"https://evil.example#@h.example/", "https://evil.example:443"},
      {"h.example/x", ""},
      {"https:///x", ""},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(address_origin(address), origin) << address;
  EXPECT_NE(address_origin("https://h.example/"), address_origin("http://h.example:443/"));
}

// A page's login goes with the links of its own https site only.
TEST(AddressLogin, GoesWithTheLinksOfItsOwnHttpsSite) {
  const std::string page = "https://u:p%40ss@H.example/dir/";
  const std::pair<std::string, std::string> cases[] = {
      {"https://h.example/a.zip", "https://u:p%40ss@h.example/a.zip"},
      {"HTTPS://H.EXAMPLE:443/b?x#y", "HTTPS://u:p%40ss@H.EXAMPLE:443/b?x#y"},
      {"https://other@h.example/c", "https://other@h.example/c"},  // a login of its own stays
      {"http://h.example/d", "http://h.example/d"},                // never in the clear
      {"https://h.example:8443/e", "https://h.example:8443/e"},
      {"https://h.example.evil/f", "https://h.example.evil/f"},
      {"https://evil.example#@h.example/", "https://evil.example#@h.example/"},
      {"ftp://h.example/g", "ftp://h.example/g"},
      {"/relative", "/relative"},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(with_login_of(link, page), expected) << link;
  for (const char* other : {"http://u:p@h.example/", "https://h.example/", "https://@h.example/", "h.example/"})
    EXPECT_EQ(with_login_of("https://h.example/a", other), "https://h.example/a") << other;
}

TEST(AddressServiceRule, HttpsAnywhereHttpOnlyToThisMachine) {
  struct Case {
    std::string_view address;
    bool accepted;
  };
  const Case cases[] = {
      {"https://x", true},
      {"https://", false},
      {"HTTPS://example.org/", false},
      {"http://127.0.0.1:8080/kvd/rapor", true},
      {"http://localhost/a", true},
      {"http://localhost", true},
      {"http://localhost?q", true},
      {"http://127.0.0.1:1@evil.example/", false},
      {"http://u@127.0.0.1/", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.evil.example/", false},
      {"http://LOCALHOST/", false},
      {"http://[::1]/", false},
      {"http://example.org/", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_https_or_loopback_url(c.address), c.accepted) << c.address;
}

}  // namespace
}  // namespace kvd
