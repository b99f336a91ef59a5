/*
 * Checks how text becomes a URL: parse_url takes whole addresses, and resolve_location takes a
 * redirect target together with a base that parse_url made. The tests are tables in which a row
 * pairs an input with its exact normal form or with a refusal, and a trace names the row that
 * fails. Both functions give back a URL or an error, so has_value() is checked before a result is
 * read. Accepted URLs are compared through text(), and the first table also checks their parts.
 */
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kvd::http {
namespace {

struct ParseCase {
  const char* input;
  const char* text;  // nullptr: an error is expected
  const char* host;
  int port;
  const char* authority;
};

TEST(ParseUrl, Table) {
  // The normal form lowers the host, drops user info, fragment and default port, and encodes a
  // space as %20. "\r\n" becomes %0D%0A, so it cannot break a request line. The literal with
  // "\xBC" is split before "cher" because a hex escape would swallow the "c" as another digit.
  const ParseCase cases[] = {
      {"http://Example.COM/a b?q=1#frag", "http://example.com/a%20b?q=1", "example.com", 80, "example.com"},
      {"  https://u:p@h:8443  ", "https://h:8443/", "h", 8443, "h:8443"},
      {"HTTPS://h:443/x", "https://h/x", "h", 443, "h"},
      {"http://h:/x", "http://h/x", "h", 80, "h"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "::1", 8080, "[::1]:8080"},
      {"http://h?q", "http://h/?q", "h", 80, "h"},
      {"http://b\xC3\xBC" "cher.de/\xC3\xA7", "http://xn--bcher-kva.de/%C3%A7", "xn--bcher-kva.de", 80,
       "xn--bcher-kva.de"},
      {"http://h/a\r\nX-Injected: 1", "http://h/a%0D%0AX-Injected:%201", "h", 80, "h"},
      {"ftp://h/", nullptr, nullptr, 0, nullptr},
      {"http:///x", nullptr, nullptr, 0, nullptr},
      {"http://h:99999/", nullptr, nullptr, 0, nullptr},
      {"http://h:8x/", nullptr, nullptr, 0, nullptr},
      {"/relative", nullptr, nullptr, 0, nullptr},
      {"http://[::1/", nullptr, nullptr, 0, nullptr},
      {"http://h h/", nullptr, nullptr, 0, nullptr},
      {"example.com/file", nullptr, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    if (c.text == nullptr) {
      ASSERT_FALSE(url.has_value());
      // Keyed, so it can be translated; the argument says what is wrong.
      EXPECT_TRUE(url.error().has_key("err.bad_url"));
      EXPECT_EQ(url.error().args().size(), 1u);
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().fmt();
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->authority(), c.authority);
  }
}

TEST(ParseUrl, AHostWithANulByteIsRefused) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the bytes after the NUL reach the parser; a plain pointer
  // would end there.
  for (std::string_view input : {"http://\0\xff" "a.com/"sv, "http://\xC3\xBC\0x/"sv, "https://a\0b:8080/"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    auto url = parse_url(input);
    // The text is evaluated only when the check fails, which is when a URL exists to print.
    EXPECT_FALSE(url.has_value()) << url->text();
  }
}

TEST(ParseUrl, AHostBeyondTheLimitsOfNamesIsRefused) {
  const std::string label63(63, 'a'), label64(64, 'a');
  // 4 labels of 62 plus their dots: 251 bytes; one more label of 1 or 3 bytes.
  const std::string name251 = std::string(62, 'b') + "." + std::string(62, 'c') + "." + std::string(62, 'd') + "." +
                              std::string(62, 'e');
  // The first two rows stand on either side of the 63-byte limit for a label, and the third shows
  // that the last label is checked too. For the whole name the limit is 253, not counting a final
  // dot.
  const std::pair<std::string, bool> cases[] = {
      {label63 + ".example", true},
      {label64 + ".example", false},
      {"x." + label64, false},
      {name251 + ".f", true},     // 253
      {name251 + ".f.", true},    // 253 and the root's dot
      {name251 + ".fgh", false},  // 255
      {"Ã¼" + std::string(60, 'a'), false},  // 4 + 60 bytes once encoded
  };
  for (const auto& [host, ok] : cases) {
    SCOPED_TRACE(host);
    auto url = parse_url("http://" + host + "/f");
    EXPECT_EQ(url.has_value(), ok);
    if (!url) {
      EXPECT_TRUE(url.error().has_key("err.bad_url"));
    }
  }
}

// A relative path replaces what follows the last slash, so "g" turns /b/c/d;p into /b/c/g. Each
// ".." removes one more directory, and those left over at the root are dropped: "../../../g" gives
// /g. "?y" keeps the path and changes only the query.
TEST(ResolveLocation, ReferencesAgainstABase) {
  auto base = parse_url("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g/../h", "http://a/h"},
      {"https://x:8443/y", "https://x:8443/y"},
      {"HTTP://X/", "http://x/"},
  };
  for (const auto& [location, expected] : cases) {
    SCOPED_TRACE(location);
    auto url = resolve_location(*base, location);
    ASSERT_TRUE(url.has_value()) << url.error().fmt();
    EXPECT_EQ(url->text(), expected);
  }
  // An empty or blank target is an error, not a link back to the base.
  for (const char* refused : {"ftp://x/f", "javascript:alert(1)", "file:///etc/passwd", "", "  "}) {
    EXPECT_FALSE(resolve_location(*base, refused).has_value()) << refused;
  }
}

}  // namespace
}  // namespace kvd::http
