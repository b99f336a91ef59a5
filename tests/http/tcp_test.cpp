// Direct connections against real sockets on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "http/connector.h"
#include "http/io.h"

namespace kvd::http {
namespace {

using namespace std::chrono_literals;

// Binds to a loopback port picked by the kernel, since port 0 is asked for, and reads the number
// back with getsockname. Nothing accepts, so connections stay in the queue of length `backlog`.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(TcpConnect, RefusedUnresolvableAndUnansweredConnects) {
  std::uint16_t closed_port = 0;
  {
    // The listener closes at the end of this block, which leaves a port number where nobody
    // listens.
    Listener gone(1);
    closed_port = gone.port;
  }
  auto refused = tcp_connect("127.0.0.1", closed_port, deadline_after(2s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::Io);
  EXPECT_EQ(refused.error().os_error, ECONNREFUSED);

  // Names under .invalid are reserved and do not exist in the DNS.
  auto unknown = tcp_connect("no-such-host.invalid", 80, deadline_after(2s));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, FailureKind::HostNotFound);

  // A listener that never accepts and whose queue is full lets SYNs go unanswered.
  Listener full(0);
  std::vector<TransportPtr> queued;
  // Fills the queue until a connect no longer gets through. `queued` keeps the successful ones
  // open.
  for (int i = 0; i < 4; ++i) {
    auto c = tcp_connect("127.0.0.1", full.port, deadline_after(200ms));
    if (!c) break;
    queued.push_back(std::move(*c));
  }
  auto start = Clock::now();
  auto unanswered = tcp_connect("127.0.0.1", full.port, deadline_after(300ms));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind, FailureKind::Timeout);
  // The deadline is 300 ms; the rest is slack for a slow machine.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(TcpConnect, EveryResolvedAddressIsTried) {
  Listener v4(8);  // localhost resolves to ::1 as well, where nobody listens
  auto addresses = resolve("localhost", v4.port);
  ASSERT_TRUE(addresses);
  auto c = tcp_connect("localhost", v4.port, deadline_after(2s));
  ASSERT_TRUE(c) << c.error().text;
  // The description names the address that answered, which shows that the IPv4 one was reached.
  EXPECT_NE((*c)->describe().find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace kvd::http
