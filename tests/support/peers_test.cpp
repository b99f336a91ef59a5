#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::test {
namespace {

std::string exchange(std::uint16_t port, const std::string& request, const std::string& host = "127.0.0.1") {
  int fd = connect_tcp(host, port);
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(Helpers, RandomFileIsThePatternAndItsHashIsStable) {
  const auto& f = random_file(100003);
  EXPECT_EQ(&f, &random_file(100003));
  const std::string bytes = read_file(f);
  ASSERT_EQ(bytes.size(), 100003u);
  EXPECT_EQ(bytes.substr(77777, 1001), pattern_bytes(RANDOM_FILE_SEED, 77777, 1001));
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[5]), pattern_byte(RANDOM_FILE_SEED, 5));
  EXPECT_NE(pattern_bytes(1, 0, 64), pattern_bytes(2, 0, 64));
  EXPECT_EQ(sha256_file(f), sha256_hex(bytes));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Helpers, TempDirGoesAwayWithItsContent) {
  std::filesystem::path kept;
  {
    TempDir d("kvd-t");
    kept = d.path();
    write_file(d / "a", "x");
    std::filesystem::create_directories(d / "b" / "c");
    EXPECT_TRUE(std::filesystem::exists(d / "a"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Nginx, ServesRangesAndLogsWhatWasSent) {
  NginxOptions o;
  o.main.directives = "location /busy { add_header Retry-After 2 always; return 503; }";
  NginxServer& other_host = o.extra.emplace_back();
  other_host.host = "127.0.0.2";
  other_host.directives = "location / { return 200 'other'; }";
  Nginx nginx(o);
  std::filesystem::copy_file(random_file(5000), nginx.root() / "f.bin");

  std::string r = exchange(nginx.port(),
                           "GET /f.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\nCookie: c=1\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 206 Partial Content\r\n")) << r.substr(0, 80);
  EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), pattern_bytes(RANDOM_FILE_SEED, 10, 10));

  std::string busy = exchange(nginx.port(), "GET /busy HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503")) << busy;
  EXPECT_NE(busy.find("Retry-After: 2"), std::string::npos);

  EXPECT_EQ(nginx.extra_url(0, "/x"), "http://127.0.0.2:" + std::to_string(nginx.extra_port(0)) + "/x");
  std::string other = exchange(nginx.extra_port(0), "GET / HTTP/1.0\r\n\r\n", "127.0.0.2");
  EXPECT_TRUE(other.ends_with("other")) << other;

  auto log = nginx.access_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/f.bin");
  EXPECT_EQ(log[0].status, "206");
  EXPECT_EQ(log[0].range, "bytes=10-19");
  EXPECT_EQ(log[0].cookie, "c=1");
  EXPECT_EQ(log[0].authorization, "-");

  const pid_t pid = nginx.pid();
  nginx.stop();
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not left behind
  EXPECT_EQ(connect_tcp("127.0.0.1", nginx.port()), -1);
}

struct SslDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  void operator()(SSL* s) const { SSL_free(s); }
};

// Handshake result against `port` with only `ca` trusted, checking `name`.
long verify_against(std::uint16_t port, const std::filesystem::path& ca, const std::string& name) {
  std::unique_ptr<SSL_CTX, SslDeleter> ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);  // read the result instead of failing
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
  SSL_set1_host(ssl.get(), name.c_str());
  int fd = connect_tcp("127.0.0.1", port);
  if (fd < 0) return -1;
  SSL_set_fd(ssl.get(), fd);
  long result = SSL_connect(ssl.get()) == 1 ? SSL_get_verify_result(ssl.get()) : -2;
  ::close(fd);
  return result;
}

TEST(Nginx, TlsCertificateIsTrustedThroughTheTestCaOnly) {
  NginxOptions o;
  o.main.tls = true;
  Nginx nginx(o);
  EXPECT_TRUE(nginx.url("/").starts_with("https://127.0.0.1:"));
  EXPECT_EQ(verify_against(nginx.port(), nginx.ca_file(), "127.0.0.1"), X509_V_OK);
  EXPECT_EQ(verify_against(nginx.port(), nginx.ca_file(), "localhost"), X509_V_OK);
  EXPECT_EQ(verify_against(nginx.port(), nginx.ca_file(), "example.org"), X509_V_ERR_HOSTNAME_MISMATCH);
  TempDir other;
  TestCa stranger(other.path(), "Stranger CA");
  EXPECT_EQ(verify_against(nginx.port(), stranger.ca_file(), "127.0.0.1"),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(Nginx, BadConfigIsReportedWithNginxsOwnWords) {
  NginxOptions o;
  o.main.directives = "no_such_directive on;";
  try {
    Nginx nginx(o);
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_directive"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kvd::test
