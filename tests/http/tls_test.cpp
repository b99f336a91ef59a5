// TLS over a transport we hand the client, against an in-process OpenSSL server that
// can end the stream with or without close_notify.
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "http/client.h"
#include "support/pki.h"

namespace kvd::http {
namespace {

using namespace std::chrono_literals;

struct ServerScript {
  std::string reply;
  bool close_notify = true;
  std::chrono::milliseconds hold{0};  // after the reply, before closing
};

// Serves a single connection on its own thread and owns `fd`, which it closes at the end whether
// or not the handshake worked.
void serve_tls(int fd, const ServerScript& script) {
  const auto& issued = test::TestCa::shared_server();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, issued.cert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, issued.key.c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // A client that rejects the certificate makes this fail, and the code goes straight to the
  // cleanup.
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && SSL_read(ssl, &c, 1) == 1) head += c;
    SSL_write(ssl, script.reply.data(), static_cast<int>(script.reply.size()));
    std::this_thread::sleep_for(script.hold);
    // Without this call the socket just closes, which the client cannot tell from a cut
    // connection.
    if (script.close_notify) SSL_shutdown(ssl);
  }
  // SSL_set_fd leaves the socket to its caller, so freeing the session does not close it and `fd`
  // is closed separately.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
}

// Hands the client one end of a socket pair; the TLS step then runs over it.
class PairStep final : public Connector {
 public:
  explicit PairStep(int fd) : fd_(fd) {}
  Outcome<TransportPtr> connect(const ConnectDetails&, TransportPtr current) const override {
    // The socket can be handed out once. The exchange leaves -1 behind, so a later connect gets
    // back `current`, which is then null.
    if (current || fd_ < 0) return current;
    return transport_from_socket(std::exchange(fd_, -1));
  }
  std::string_view name() const override { return "pair"; }

 private:
  // Mutable because connect() is const yet has to give the socket away.
  mutable int fd_;
};

struct TlsCase {
  const char* name;
  ServerScript script;
  std::string body;                 // expected when no error
  std::optional<std::error_code> error;
};

TEST(TlsOverTransport, EndsOfStreamAndStalls) {
  ::signal(SIGPIPE, SIG_IGN);  // the test server writes with plain write()
  // The server's certificate comes from the test CA, which the client has to trust before its
  // handshake can succeed.
  ASSERT_TRUE(trust_extra_ca_file(test::TestCa::shared().ca_file().string()));
  const TlsCase cases[] = {
      {"closed cleanly", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", true}, "all of it", {}},
      {"cut without close_notify",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npart", false},
       "",
       make_error_code(IoError::truncated)},
      {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, "", make_error_code(IoError::truncated)},
      {"stalled",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 800ms},
       "",
       std::error_code(ETIMEDOUT, std::system_category())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread server(serve_tls, fds[1], c.script);
    ClientConfig config;
    // Shorter than the 800 ms hold of the "stalled" case, so the read times out while the server
    // is still silent. The other cases close at once and do not come near it.
    config.read_timeout = 300ms;
    ConnectorChain chain;
    chain.add(std::make_unique<PairStep>(fds[0]));
    chain.add(std::make_unique<TlsConnector>());
    Client client(config, std::move(chain));
    Request request;
    request.url = "https://127.0.0.1/x";
    auto r = client.send(request);
    // Each script sends a whole head, so the failures belong to reading the body.
    ASSERT_TRUE(r) << r.error().text;
    auto body = r->read_all();
    if (c.error) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), *c.error) << body.error().message();
    } else {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, c.body);
    }
    // Drops the response, and any connection it still holds, before waiting for the server thread.
    r = std::unexpected(Failure{});
    server.join();
  }
}

// The CA is trusted here too, so the name is what the check has to fail on. PairStep ignores the
// target, so example.org is neither looked up nor contacted.
TEST(TlsOverTransport, NameMismatchIsATlsFailure) {
  ASSERT_TRUE(trust_extra_ca_file(test::TestCa::shared().ca_file().string()));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread server(serve_tls, fds[1], ServerScript{"HTTP/1.1 200 OK\r\n\r\n"});
  ConnectorChain chain;
  chain.add(std::make_unique<PairStep>(fds[0]));
  chain.add(std::make_unique<TlsConnector>());
  Client client(ClientConfig{}, std::move(chain));
  Request request;
  request.url = "https://example.org/";
  auto r = client.send(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FailureKind::Tls);
  EXPECT_NE(r.error().text.find("certificate verify failed"), std::string::npos) << r.error().text;
  server.join();
}

}  // namespace
}  // namespace kvd::http
