#include "vekil/socks.h"

#include <gtest/gtest.h>

#include "memory_transport.h"

namespace kvd::vekil {
namespace {

using namespace std::string_literals;

SocksProxy proxy(SocksProxy::Version v, bool remote, std::string user = "", std::string password = "") {
  SocksProxy p;
  p.version = v;
  p.remote_names = remote;
  p.user = std::move(user);
  p.password = std::move(password);
  return p;
}

constexpr auto V4 = SocksProxy::Version::v4;
constexpr auto V5 = SocksProxy::Version::v5;
const std::string V5_OK = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s;  // bound 127.0.0.1:1080

struct Case {
  const char* name;
  SocksProxy proxy;
  std::string host;
  std::uint16_t port;
  std::string replies;  // everything the proxy sends
  std::string request;  // everything we must send
  std::optional<std::string> failure;  // proxy failure text; nothing: success
};

TEST(SocksHandshake, Table) {
  const Case cases[] = {
      {"4a name", proxy(V4, true, "bob"), "files.example", 8080, "\x00\x5a\x00\x00\x00\x00\x00\x00"s,
       "\x04\x01\x1f\x90\x00\x00\x00\x01"s + "bob\0files.example\0"s, std::nullopt},
      {"4 literal", proxy(V4, true), "10.1.2.3", 80, "\x00\x5a\0\0\0\0\0\0"s, "\x04\x01\x00\x50\x0a\x01\x02\x03\x00"s,
       std::nullopt},
      {"4 local lookup", proxy(V4, false), "localhost", 80, "\x00\x5a\0\0\0\0\0\0"s,
       "\x04\x01\x00\x50\x7f\x00\x00\x01\x00"s, std::nullopt},
      {"4 refused", proxy(V4, true), "h", 1, "\x00\x5b\0\0\0\0\0\0"s, "\x04\x01\x00\x01\0\0\0\1\0h\0"s, "SOCKS4 91"},
      {"5 name, no user", proxy(V5, true), "files.example", 443, "\x05\x00"s + V5_OK,
       "\x05\x01\x00"s + "\x05\x01\x00\x03\x0d"s + "files.example" + "\x01\xbb"s, std::nullopt},
      {"5 literal stays a name", proxy(V5, true), "127.0.0.1", 80, "\x05\x00"s + V5_OK,
       "\x05\x01\x00"s + "\x05\x01\x00\x03\x09"s + "127.0.0.1" + "\x00\x50"s, std::nullopt},
      {"5 local lookup", proxy(V5, false), "localhost", 80, "\x05\x00"s + V5_OK,
       "\x05\x01\x00"s + "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s, std::nullopt},
      {"5 IPv6 literal", proxy(V5, false), "::1", 80,
       "\x05\x00"s + "\x05\x00\x00\x04"s + std::string(16, '\0') + "\x00\x50"s,
       "\x05\x01\x00"s + "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x50"s, std::nullopt},
      {"5 user", proxy(V5, true, "al", "pw"), "h", 80, "\x05\x02\x01\x00"s + V5_OK,
       "\x05\x02\x00\x02"s + "\x01\x02" "al\x02" "pw"s + "\x05\x01\x00\x03\x01h\x00\x50"s, std::nullopt},
      {"5 user refused", proxy(V5, true, "al", "pw"), "h", 80, "\x05\x02\x01\x01"s,
       "\x05\x02\x00\x02"s + "\x01\x02" "al\x02" "pw"s, "SOCKS5 auth"},
      {"5 user not asked for", proxy(V5, true, "al", "pw"), "h", 80, "\x05\x00"s + V5_OK,
       "\x05\x02\x00\x02"s + "\x05\x01\x00\x03\x01h\x00\x50"s, std::nullopt},
      {"5 picks user/password unoffered", proxy(V5, true), "h", 80, "\x05\x02"s, "\x05\x01\x00"s, "SOCKS5"},
      {"5 no acceptable method", proxy(V5, true), "h", 80, "\x05\xff"s, "\x05\x01\x00"s, "SOCKS5"},
      {"5 wrong version", proxy(V5, true), "h", 80, "\x04\x00"s, "\x05\x01\x00"s, "SOCKS5"},
      {"5 connect refused", proxy(V5, true), "h", 80, "\x05\x00\x05\x05\x00\x01"s,
       "\x05\x01\x00\x05\x01\x00\x03\x01h\x00\x50"s, "SOCKS5 5"},
      {"5 odd bound type", proxy(V5, true), "h", 80, "\x05\x00\x05\x00\x00\x07"s,
       "\x05\x01\x00\x05\x01\x00\x03\x01h\x00\x50"s, "SOCKS5"},
      {"5 bound name", proxy(V5, true), "h", 80, "\x05\x00\x05\x00\x00\x03\x02gw\x04\x38"s,
       "\x05\x01\x00\x05\x01\x00\x03\x01h\x00\x50"s, std::nullopt},
      {"5 long user", proxy(V5, true, std::string(256, 'u'), "p"), "h", 80, "\x05\x02"s, "\x05\x02\x00\x02"s, "auth"},
      {"5 long host", proxy(V5, true), std::string(256, 'h'), 80, "\x05\x00"s, "\x05\x01\x00"s, std::string(256, 'h')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport t(c.replies + "after");
    auto r = socks_handshake(t, c.proxy, c.host, c.port, http::Clock::time_point::max());
    EXPECT_EQ(t.written(), c.request);
    if (c.failure) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, http::FailureKind::Proxy);
      EXPECT_EQ(r.error().text, *c.failure);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(t.unread(), "after");  // nothing past the reply is taken
    }
  }
}

TEST(SocksHandshake, ShortRepliesAreIoFailures) {
  for (const std::string& reply : {""s, "\x05"s, "\x05\x00\x05\x00\x00\x01\x7f"s, "\x00\x5a\x00"s}) {
    MemoryTransport t(reply);
    auto p = proxy(reply.size() == 3 ? V4 : V5, true);
    auto r = socks_handshake(t, p, "h", 80, http::Clock::time_point::max());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::FailureKind::Io);
  }
}

TEST(SocksProxyFor, Schemes) {
  struct Row {
    const char* scheme;
    std::optional<SocksProxy::Version> version;
    bool remote;
  };
  const Row rows[] = {{"socks4", V4, false}, {"SOCKS4A", V4, true}, {"socks5", V5, false},
                      {"socks5h", V5, true},  {"socks", V5, true},   {"http", std::nullopt, false}};
  for (const Row& r : rows) {
    http::ProxyAddress a;
    a.scheme = r.scheme;
    a.user = "u";
    auto p = socks_proxy_for(a);
    ASSERT_EQ(p.has_value(), r.version.has_value()) << r.scheme;
    if (!p) continue;
    EXPECT_EQ(p->version, *r.version) << r.scheme;
    EXPECT_EQ(p->remote_names, r.remote) << r.scheme;
    EXPECT_EQ(p->user, "u");
    EXPECT_EQ(p->password, "");
  }
}

}  // namespace
}  // namespace kvd::vekil
