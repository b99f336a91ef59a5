#include "vekil/plain_proxy.h"

#include <gtest/gtest.h>

#include "memory_transport.h"

namespace kvd::vekil {
namespace {

TEST(BasicAuthValue, ColonAlwaysThere) {
  EXPECT_EQ(basic_auth_value("Aladdin", std::string("open sesame")), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_auth_value("user", std::nullopt), "Basic dXNlcjo=");
  EXPECT_EQ(basic_auth_value("", std::string("")), "Basic Og==");
}

TEST(AbsoluteForm, Table) {
  const std::optional<std::string> none;
  const std::optional<std::string> auth = "Basic dTpw";
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> authorization;
    std::optional<std::string> out;  // nothing: sent unchanged
  };
  const Case cases[] = {
      {"path and query, host with port", "GET /a/b?c=1 HTTP/1.1\r\nHost: files.example:8080\r\nAccept: */*\r\n\r\n", none,
       "GET http://files.example:8080/a/b?c=1 HTTP/1.1\r\nHost: files.example:8080\r\nAccept: */*\r\n\r\n"},
      {"credentials right after the request line", "GET / HTTP/1.1\r\nhost: h\r\n\r\nBODY", auth,
       "GET http://h/ HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nhost: h\r\n\r\nBODY"},
      {"own credentials kept", "GET / HTTP/1.1\r\nHOST:  h \r\nproxy-AUTHORIZATION: mine\r\n\r\n", auth,
       "GET http://h/ HTTP/1.1\r\nHOST:  h \r\nproxy-AUTHORIZATION: mine\r\n\r\n"},
      {"first host line wins", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", none,
       "GET http://a/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"no host", "GET / HTTP/1.1\r\nAccept: x\r\n\r\n", auth, std::nullopt},
      {"no headers at all", "GET / HTTP/1.1\r\n\r\n", auth, std::nullopt},
      {"small letters in method", "Get / HTTP/1.1\r\nHost: h\r\n\r\n", none, std::nullopt},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", none, std::nullopt},
      {"absolute already", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", none, std::nullopt},
      {"not HTTP", "GET / FTP/1.0\r\nHost: h\r\n\r\n", none, std::nullopt},
      {"short version", "GET / HTTP\r\nHost: h\r\n\r\n", none, std::nullopt},
      {"head not complete", "GET / HTTP/1.1\r\nHost: h\r\n", none, std::nullopt},
      {"no line end", "GET / HTTP/1.1", none, std::nullopt},
      {"body bytes", "x", none, std::nullopt},
      {"not UTF-8", "GET /\xff HTTP/1.1\r\nHost: h\r\n\r\n", none, std::nullopt},
      {"empty method passes", " / HTTP/1.1\r\nHost: h\r\n\r\n", none, " http://h/ HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(absolute_form(c.in, c.authorization), c.out) << c.name;
}

TEST(AbsoluteTransport, RewritesTheFirstWriteAfterEachWait) {
  auto inner = std::make_unique<MemoryTransport>();
  MemoryTransport* mem = inner.get();
  AbsoluteTransport t(std::move(inner), std::string("Basic dTpw"));
  const std::string head = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 8\r\n\r\n";
  ASSERT_TRUE(t.write_all(head, std::chrono::seconds(1)));
  ASSERT_TRUE(t.write_all(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), std::chrono::seconds(1)));  // body bytes
  ASSERT_TRUE(t.wait_input(std::chrono::seconds(1)));
  ASSERT_TRUE(t.write_all(std::string("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"), std::chrono::seconds(1)));
  mem->buffered_ = true;  // a reply already at hand: no new request is on its way
  ASSERT_TRUE(t.wait_input(std::chrono::seconds(1)));
  ASSERT_TRUE(t.write_all(std::string("GET /3 HTTP/1.1\r\nHost: h\r\n\r\n"), std::chrono::seconds(1)));
  ASSERT_EQ(mem->writes().size(), 4u);
  EXPECT_EQ(mem->writes()[0],
            "POST http://h/up HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nHost: h\r\nContent-Length: 8\r\n\r\n");
  EXPECT_EQ(mem->writes()[1], "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mem->writes()[2], "GET http://h/2 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nHost: h\r\n\r\n");
  EXPECT_EQ(mem->writes()[3], "GET /3 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_FALSE(t.is_tls());
  EXPECT_EQ(t.describe(), "Absolute { inner: memory }");
}

TEST(AbsoluteTransport, AHeadThatOutgrowsTheBufferIsNotSent) {
  auto inner = std::make_unique<MemoryTransport>();
  MemoryTransport* mem = inner.get();
  AbsoluteTransport t(std::move(inner), std::nullopt);
  const std::string host(64, 'h');
  std::string head = "GET / HTTP/1.1\r\nHost: " + host + "\r\nX: ";
  head += std::string(http::BUFFER_SIZE - head.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(head.size(), http::BUFFER_SIZE);
  auto r = t.write_all(head, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "istek başlığı tampona sığmadı");
  EXPECT_TRUE(mem->written().empty());
}

}  // namespace
}  // namespace kvd::vekil
