/*
 * Drives ipc_request against loopback sockets that the tests control. A typical test starts a
 * ScriptedPeer, writes its port into an endpoint file in the fixture's temporary folder, calls
 * ipc_request on that folder and compares the reply or the exact error text. The endpoint file is
 * the only link between client and peer, so it has to be written before the call. Other tests
 * leave it out, damage it or point it at a dead process or a port that does not answer.
 */
#include "ipc/client.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "support/files.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A peer that plays the server's part by hand: it accepts one connection, reads the
// request line and then does what the test says with the socket.
class ScriptedPeer {
 public:
  using Action = std::function<void(int fd, const std::string& line)>;

  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is
  // listening before the constructor returns, so a client may connect before the thread has
  // reached accept.
  explicit ScriptedPeer(Action action) : action_(std::move(action)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread polls listener_, so it is joined before the descriptor is closed. It may already
  // have been joined by connections() or received().
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // Connections made so far: ends the serving, then counts the accepted one and any still
  // queued (a client's connect returns once the kernel queued it, before any accept).
  int connections() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pollfd p{listener_, POLLIN, 0};
    // Adds one at most, however many are queued, which is enough to tell none from some.
    return accepted_ + (::poll(&p, 1, 0) > 0 ? 1 : 0);
  }
  // Everything the client sent; waits until the connection is over.
  std::string received() {
    // Does not set stop_, so a client must have connected first; otherwise serve keeps polling and
    // this never returns.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(m_);
    return received_;
  }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_) {
      // A timeout and an error both go round again, so stop_ is noticed within about 20 ms.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      std::string line, all;
      char c;
      // Reads byte by byte to stop exactly at the LF; anything sent after it is left for the loop
      // below.
      while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') break;
      }
      action_(fd, line);
      all = line;
      char buf[4096];
      // Reads on until the client closes or sends nothing for 2 seconds. Closing with unread bytes
      // would make the kernel send a reset, which can cost the client a reply it has not read yet.
      for (;;) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(m_);
        received_ = all;
      }
      ::close(fd);
      return;
    }
  }

  Action action_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by one thread and read by the other while both run, hence atomic, like the count
  // below.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex m_;
  std::string received_;
  std::thread thread_;
};

// MSG_NOSIGNAL turns a write to a client that has already hung up into an error; SIGPIPE would end
// the whole test program.
void send_text(int fd, std::string_view s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// The text is captured by value because the peer's thread runs the action after this function has
// returned. SHUT_WR ends the reply for the client but leaves the receiving side open for serve;
// with an empty text the client sees an end without an answer.
ScriptedPeer::Action replies(std::string text) {
  return [text](int fd, const std::string&) { send_text(fd, text); ::shutdown(fd, SHUT_WR); };
}

class IpcClient : public ::testing::Test {
 protected:
  // The pid defaults to this process, which is surely alive, so a test fails on the pid only when
  // it passes another one.
  void point_at(std::uint16_t port, std::uint32_t pid = static_cast<std::uint32_t>(::getpid())) {
    ASSERT_TRUE(write_endpoint_file(dir_.path(), Endpoint{port, "secret-token", pid}));
  }
  Result<Reply> call(Request r, IpcClientLimits limits = {}) {
    return ipc_request(std::move(r), dir_.path(), limits);
  }
  static Request show() {
    Request r;
    r.cmd = "show";
    return r;
  }
  TempDir dir_;
};

TEST_F(IpcClient, SendsOneLineWithTheEndpointsTokenAndReadsTheReply) {
  ScriptedPeer peer(replies("{\"ok\":true,\"error\":\"\",\"data\":[1,\"ş\"]}\n"));
  point_at(peer.port());
  Request r;
  // Must not reach the peer: the line expected below carries the token of the endpoint file
  // instead.
  r.token = "mine";
  r.cmd = "add";
  r.url = "https://e.org/f.zip";
  r.id = 3;
  auto reply = call(r);
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(json::write(reply->data), "[1,\"ş\"]");
  // Unset fields are sent too, as empty strings, and the line ends in a single LF.
  EXPECT_EQ(peer.received(),
            "{\"token\":\"secret-token\",\"cmd\":\"add\",\"url\":\"https://e.org/f.zip\",\"referrer\":\"\","
            "\"filename\":\"\",\"cookies\":\"\",\"user_agent\":\"\",\"id\":3,\"title\":\"\",\"folder\":\"\"}\n");
}

TEST_F(IpcClient, RepliesAreReadToTheirLineEnd) {
  const std::string big(100000, 'x');
  struct Case {
    std::string sent;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"{\"ok\":false,\"error\":\"anahtar yanlis\"}\n", false, "anahtar yanlis"},  // a refusal is a value
      {"{\"ok\":true,\"error\":\"" + big + "\"}\n", true, big},                     // past the 8 KiB buffer
      {"{\"ok\":true}", true, ""},                                                // no LF, then the end
      {" {\"ok\":true} \r\nrest is ignored", true, ""},
      {"[true,\"e\"]\n", true, "e"},
  };
  for (const auto& c : cases) {
    // A peer serves one connection and then ends, so each case gets its own, and point_at
    // overwrites the endpoint file with the new port.
    ScriptedPeer peer(replies(c.sent));
    point_at(peer.port());
    auto reply = call(show());
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->error, c.error);
  }
}

TEST_F(IpcClient, BadRepliesGiveTheirTexts) {
  struct Case {
    std::string sent;
    std::string error;
  };
  // Columns count from 1 and name the last character read: in {"ok":1} the 1 is the seventh, and
  // in {"error":"x"} the closing brace is the thirteenth. Empty input gives column 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},  // closed without answering
      {"{\"ok\":1}\n", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {"{\"error\":\"x\"}\n", "missing field `ok` at line 1 column 13"},
      {"5\n", "invalid type: integer `5`, expected struct Reply at line 1 column 1"},
      {"{\"ok\":true,\"error\":\"\xff\"}\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(replies(c.sent));
    point_at(peer.port());
    auto reply = call(show());
    ASSERT_FALSE(reply) << c.sent;
    EXPECT_EQ(reply.error().builtin_text(), c.error) << c.sent;
  }
}

TEST_F(IpcClient, SilentServerEndsAtTheReceiveLimit) {
  // The peer holds the connection open for 600 ms, longer than the 550 ms allowed below, so the
  // call can only pass by ending at its own 150 ms limit.
  ScriptedPeer peer([](int, const std::string&) { std::this_thread::sleep_for(600ms); });
  point_at(peer.port());
  IpcClientLimits limits;
  limits.receive = 150ms;
  auto t0 = std::chrono::steady_clock::now();
  auto reply = call(show(), limits);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().builtin_text(), os_error_text(ETIMEDOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 550ms);
}

TEST_F(IpcClient, TheLimitIsPerWaitNotPerExchange) {
  // Three pieces 100 ms apart under a 250 ms limit: each wait is short enough.
  ScriptedPeer peer([](int fd, const std::string&) {
    for (std::string_view piece : {"{\"ok\":", "true,\"error\"", ":\"slow\"}\n"}) {
      std::this_thread::sleep_for(100ms);
      send_text(fd, piece);
    }
  });
  point_at(peer.port());
  // The pieces take 300 ms in all, so a limit on the whole exchange would fail here.
  IpcClientLimits limits;
  limits.receive = 250ms;
  auto reply = call(show(), limits);
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_EQ(reply->error, "slow");
}

TEST_F(IpcClient, OversizedReplyIsRefused) {
  ScriptedPeer peer(replies("{\"ok\":true,\"error\":\"" + std::string(5000, 'y') + "\"}\n"));
  point_at(peer.port());
  IpcClientLimits limits;
  // The reply is 5023 bytes with its LF, well past this limit.
  limits.max_reply = 1000;
  auto reply = call(show(), limits);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().builtin_text(), os_error_text(EMSGSIZE));
}

TEST_F(IpcClient, NoEndpointFileMeansNotRunningWithoutConnecting) {
  ScriptedPeer peer(replies("{\"ok\":true}\n"));
  // No endpoint file has been written, although a willing peer is listening.
  auto reply = call(show());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().builtin_text(), "program calismiyor");
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(IpcClient, EndpointOfAGoneProgramIsNotUsed) {
  ScriptedPeer peer(replies("{\"ok\":true}\n"));
  // The child leaves by _exit, so it runs none of the parent's destructors or exit handlers. It is
  // reaped before its pid is used, because an unreaped child still counts as an existing process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  point_at(peer.port(), static_cast<std::uint32_t>(child));
  auto reply = call(show());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().builtin_text(), "program calismiyor");
  EXPECT_EQ(peer.connections(), 0);  // whoever holds that port now learns nothing
}

TEST_F(IpcClient, NobodyListeningMeansNotRunning) {
  // The pid written with it is alive, so the refusal has to come from the connect itself.
  point_at(test::free_port());
  auto t0 = std::chrono::steady_clock::now();
  auto reply = call(show());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().builtin_text(), "program calismiyor");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 800ms);
}

TEST_F(IpcClient, ConnectGivesUpAtItsLimit) {
  // A listener that never accepts and has a full queue leaves the next connect hanging.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  // Non-blocking connects return at once, so the ones that find no room stay pending without
  // holding up the test.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Writable means that its handshake is complete, so the queue is known to be full before the
  // client tries.
  pollfd queued{fillers[0], POLLOUT, 0};  // the first filler takes the queue's one place
  ASSERT_EQ(::poll(&queued, 1, 5000), 1);
  point_at(ntohs(a.sin_port));
  IpcClientLimits limits;
  limits.connect = 200ms;
  auto t0 = std::chrono::steady_clock::now();
  auto reply = call(show(), limits);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().builtin_text(), "program calismiyor");
  // The lower bound shows that the client waited for its 200 ms limit and was not simply refused;
  // it leaves some room for timer rounding.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 700ms);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(IpcClient, EndpointFileFaults) {
  struct Case {
    std::string content;
    std::string error;
  };
  // The columns follow the same count: 70000, too large for 16 bits, ends at character 13, and the
  // object without a pid closes at character 22.
  const Case cases[] = {
      {"{\"port\":1,\"token\":\"t\"}", "missing field `pid` at line 1 column 22"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"port\":70000,\"token\":\"t\",\"pid\":1}",
       "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {"[1,\"t\"]", "invalid length 2, expected struct Endpoint with 3 elements at line 1 column 7"},
  };
  for (const auto& c : cases) {
    test::write_file(dir_ / "ipc.json", c.content);
    auto reply = call(show());
    ASSERT_FALSE(reply) << c.content;
    EXPECT_EQ(reply.error().builtin_text(), c.error) << c.content;
  }
}

TEST_F(IpcClient, EndpointWrittenAsAnArrayWorks) {
  ScriptedPeer peer(replies("{\"ok\":true}\n"));
  // The array holds the values without names, so their order matters: port, token, pid.
  test::write_file(dir_ / "ipc.json",
                   "[" + std::to_string(peer.port()) + ",\"arr-token\"," + std::to_string(::getpid()) + "]");
  auto reply = call(show());
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_NE(peer.received().find("\"token\":\"arr-token\""), std::string::npos);
}

}  // namespace
}  // namespace kvd
