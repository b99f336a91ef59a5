#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ftp/ftp.h"

namespace kvd {
namespace {

struct UrlCase {
  std::string address;
  FtpTlsMode tls;
  std::string host;
  std::uint16_t port;
  std::string user;
  std::string password;  // "<anon>": the built-in anonymous password
  std::string path;
};

TEST(FtpUrl, PartsOfGoodAddresses) {
  const UrlCase cases[] = {
      {"ftp://host", FtpTlsMode::Plain, "host", 21, "anonymous", "<anon>", "/"},
      {"ftps://host/dir/file.iso", FtpTlsMode::Implicit, "host", 990, "anonymous", "<anon>", "/dir/file.iso"},
      {"FTPES://Host/", FtpTlsMode::Explicit, "Host", 21, "anonymous", "<anon>", "/"},
      {"ftp://us%65r:p%40ss@host:2121/a%20b.txt;type=i#frag", FtpTlsMode::Plain, "host", 2121, "user", "p@ss",
       "/a b.txt"},
      {"ftp://a@b@host/f", FtpTlsMode::Plain, "host", 21, "a@b", "", "/f"},
      {"ftp://[2001:db8::1]:2121/f", FtpTlsMode::Plain, "2001:db8::1", 2121, "anonymous", "<anon>", "/f"},
      {"ftp://[::1]/f", FtpTlsMode::Plain, "::1", 21, "anonymous", "<anon>", "/f"},
      {"ftp://host:+21/f?x=1", FtpTlsMode::Plain, "host", 21, "anonymous", "<anon>", "/f?x=1"},
      // An international name is what the resolver, TLS and a proxy are asked for: its ASCII form.
      {"ftpes://BÜCHER.example:2121/a", FtpTlsMode::Explicit, "xn--bcher-kva.example", 2121, "anonymous", "<anon>",
       "/a"},
      {"ftps://u:p@ｌｏｃａｌhost/f", FtpTlsMode::Implicit, "localhost", 990, "u", "p", "/f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto u = parse_ftp_url(c.address);
    ASSERT_TRUE(u) << u.error().fmt();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->user, c.user);
    EXPECT_EQ(u->password, c.password == "<anon>" ? ftp_anonymous_password() : c.password);
    EXPECT_EQ(u->path, c.path);
  }
  auto anon = ftp_anonymous_password();
  EXPECT_EQ(anon.size(), 10u);
  EXPECT_NE(anon.find('@'), std::string::npos);
}

TEST(FtpUrl, RefusesBadAddressesWithoutShowingPasswords) {
  for (std::string bad : {"ftpx://h/", "ftp:/", "ftp://[::1/f", "ftp://host:/f", "ftp://host:+/f",
                          "ftp://host:65536/f", "ftp://user@/f", "ftp://host/a%0D%0ADELE%20x",
                          "ftp://x@good.example?@evil.example/f", "ftp://host?x/f"}) {
    SCOPED_TRACE(bad);
    auto u = parse_ftp_url(bad);
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().has_key("err.ftp_url"));
    EXPECT_EQ(u.error().args().at(0), bad);
  }
  auto u = parse_ftp_url("ftp://me:hunter2@host:99999/f");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().args().at(0).find("hunter2"), std::string::npos);
  EXPECT_NE(u.error().args().at(0).find("me:"), std::string::npos);
}

TEST(FtpMdtm, ReadsUtcTimes) {
  EXPECT_EQ(parse_mdtm("20240101120000"), 1704110400);
  EXPECT_EQ(parse_mdtm("20240101120000.123"), 1704110400);
  EXPECT_EQ(parse_mdtm("2024010112000"), std::nullopt);
  EXPECT_EQ(parse_mdtm("20241301120000"), std::nullopt);
  EXPECT_EQ(parse_mdtm("2024010112000x"), std::nullopt);
}

// A session whose control connection is one end of a socket pair; the test writes
// the server's side.
struct Pair {
  FtpSession session;
  int server = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    session.control = http::transport_from_socket(fds[0]);
    session.timeout = std::chrono::seconds(10);
    server = fds[1];
  }
  ~Pair() {
    if (server >= 0) ::close(server);
  }
  void send(std::string_view bytes) { ASSERT_EQ(::write(server, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void hang_up() {
    ::close(server);
    server = -1;
  }
};

TEST(FtpReplies, ReadsSingleAndMultiLineReplies) {
  struct Case {
    std::string wire;
    std::uint16_t code;
    std::string text;
  };
  const Case cases[] = {
      {"220-Welcome\r\n220-second line\r\n220 Ready\r\n", 220, "220-Welcome\r\n220-second line\r\n220 Ready\r\n"},
      {"123-First\r\n456 inner\r\n123-still\r\n123 End\r\n", 123, "123-First\r\n456 inner\r\n123-still\r\n123 End\r\n"},
      {"500\r\n", 500, "500\r\n"},
      {"226 ok\n", 226, "226 ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Pair p;
    p.send(c.wire + "200 next\r\n");
    auto r = ftp_read_reply(p.session);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->text, c.text);
    auto next = ftp_read_reply(p.session);  // nothing of the next reply was eaten
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, 200);
  }
}

TEST(FtpReplies, FailuresOfReplies) {
  {
    Pair p;
    p.send("hello\r\n");
    auto r = ftp_read_reply(p.session);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_key("err.ftp_reply"));
    EXPECT_EQ(r.error().args().at(0), "hello");
  }
  {
    Pair p;
    p.send("220-one\r\n220-two\r\n");
    p.hang_up();
    auto r = ftp_read_reply(p.session);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_key("err.ftp_closed"));
  }
  {
    Pair p;
    p.send("220 caf\xC3\r\n");
    EXPECT_FALSE(ftp_read_reply(p.session));
  }
}

TEST(FtpReplies, LongLinesAndLongReplies) {
  {
    // A 9000-byte line is two lines; the second piece has no code and ends nothing.
    Pair p;
    std::string wire = "211-" + std::string(8996, 'x') + "\r\n211 end\r\n";
    std::jthread writer([&] { p.send(wire); });
    auto r = ftp_read_reply(p.session);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->text, wire);
  }
  {
    Pair p;
    std::string line = "211-" + std::string(996, 'y') + "\r\n";  // 1002 bytes
    std::string wire;
    for (int i = 0; i < 100; ++i) wire += line;
    wire += "211 end\r\n";
    std::jthread writer([&] { p.send(wire + "200 after\r\n"); });
    auto r = ftp_read_reply(p.session);
    ASSERT_TRUE(r) << r.error().fmt();
    // Every line that began before byte 65536 is kept whole, the rest dropped.
    std::size_t kept = (65536 + line.size() - 1) / line.size();
    EXPECT_EQ(r->text.size(), kept * line.size());
    auto next = ftp_read_reply(p.session);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, 200);
  }
}

TEST(FtpReplies, ErrorsNameTheVerbOnly) {
  struct Case {
    std::string command;
    std::string reply;
    std::string key;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"RETR /x", "550 No such file\r\n", "err.ftp_missing", {"550 No such file"}},
      {"SIZE /x", "500 Unknown command\r\n", "err.ftp_failed", {"SIZE", "500", "500 Unknown command"}},
      {"PASS secret", "530-Login\r\n530 incorrect.\r\n", "err.ftp_login", {"530 incorrect."}},
      {"BAGLAN", "421 Too many users\r\n", "err.ftp_busy", {"421 Too many users"}},
      {"PASS secret", "503 Bad sequence\r\n", "err.ftp_failed", {"PASS", "503", "503 Bad sequence"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    FtpReply reply{static_cast<std::uint16_t>(std::stoi(c.reply.substr(0, 3))), c.reply};
    Error e = ftp_reply_error(c.command, reply);
    EXPECT_TRUE(e.has_key(c.key)) << e.fmt();
    EXPECT_EQ(e.args(), c.args);
  }
}

TEST(FtpProxy, RefusesUnusableProxyTexts) {
  auto https = ftp_proxy_tunnel("https://proxy:443", "host", 21);
  ASSERT_FALSE(https);
  EXPECT_TRUE(https.error().has_key("err.ftp_proxy"));
  auto empty = ftp_proxy_tunnel("", "host", 21);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().has_key("err.proxy"));
  EXPECT_EQ(empty.error().args().at(0), "");
}

}  // namespace
}  // namespace kvd
