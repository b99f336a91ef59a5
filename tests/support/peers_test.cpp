/*
 * Checks the support code itself: the file and hash helpers, the port allocator, start_peer() and
 * the nginx launcher. start_peer() is tried with a small Python script whose mode argument picks
 * how it behaves when a port is lost, while Holder plays the unrelated process that has the port.
 * exchange() and first_bytes() are bare socket clients that return "no connection" as text, so a
 * failed connect shows up in the comparison that uses it. The tests run real programs, so python3,
 * nginx and the openssl tool have to be installed.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>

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
  // Compares addresses, not paths: a second call for the same size must return the same stored
  // object.
  EXPECT_EQ(&f, &random_file(100003));
  const std::string bytes = read_file(f);
  ASSERT_EQ(bytes.size(), 100003u);
  // Bytes 77777 to 78777 of the file must equal the pattern generated straight from that offset,
  // which is what lets range tests compute the expected bytes without reading the file.
  EXPECT_EQ(bytes.substr(77777, 1001), pattern_bytes(RANDOM_FILE_SEED, 77777, 1001));
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[5]), pattern_byte(RANDOM_FILE_SEED, 5));
  EXPECT_NE(pattern_bytes(1, 0, 64), pattern_bytes(2, 0, 64));
  EXPECT_EQ(sha256_file(f), sha256_hex(bytes));
  // A fixed, well-known digest. The check above only shows that the two helpers agree with each
  // other.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Helpers, TempDirGoesAwayWithItsContent) {
  std::filesystem::path kept;
  {
    TempDir d("kvd-t");
    // A copy, because d and its own path are gone by the time of the last check.
    kept = d.path();
    write_file(d / "a", "x");
    std::filesystem::create_directories(d / "b" / "c");
    EXPECT_TRUE(std::filesystem::exists(d / "a"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// A port this process holds, listening or only bound: a stranger to any peer.
class Holder {
 public:
  // Binds without SO_REUSEADDR, so a port in use elsewhere makes ok() false. With `listening`
  // false the port is taken but nobody is seen listening on it, which leaves start_peer() only the
  // peer's own reaction to go by.
  explicit Holder(std::uint16_t port, bool listening = true) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listening || ::listen(fd_, 8) == 0);
  }
  ~Holder() { ::close(fd_); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(Ports, NeverTheSameTwiceAndKeptFromOtherProcesses) {
  // If the range cannot be read, both stay 0 and the check in the loop passes for any port above
  // 0.
  unsigned low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  std::set<std::uint16_t> seen;
  // The host alternates because a number must not come back for a second address either, although
  // the kernel would allow the same port on both.
  for (int i = 0; i < 300; ++i) {
    const std::uint16_t p = free_port(i % 2 ? "127.0.0.1" : "127.0.0.2");
    EXPECT_TRUE(seen.insert(p).second) << p << " handed out twice";
    // Outside the range the kernel picks from for connections and port 0.
    EXPECT_TRUE(p < low || p > high) << p;
  }
  const std::uint16_t mine = free_port();
  EXPECT_TRUE(Holder(mine).ok()) << "a port given out must be free";
  // Another process may not take the lock on a port this one holds, but may on others.
  const auto lock_from_elsewhere = [](std::uint16_t port) {
    // Locks the single byte whose offset is the port number, without waiting; a lock held
    // elsewhere raises an exception and Python exits non-zero. It takes a second process to test
    // this, since fcntl locks never conflict within the process that holds them.
    return run_program({"/usr/bin/python3", "-c",
                        "import fcntl, sys\n"
                        "f = open('/tmp/kvd-test-ports.lock', 'r+')\n"
                        "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(sys.argv[1]))\n",
                        std::to_string(port)});
  };
  EXPECT_NE(lock_from_elsewhere(mine), 0);
  std::uint16_t other = 0;
  for (std::uint16_t p = 10000; p < 65535 && other == 0; ++p)
    if (!seen.contains(p) && p != mine && (p < low || p > high)) other = p;
  // The counterpart of the failure above: success here shows that the script and the lock file
  // work, so the refusal came from the lock on that one port.
  EXPECT_EQ(lock_from_elsewhere(other), 0);
}

// A peer on the ports of argv[2]: it listens on them one after the other, `delay` seconds
// apart. A port it cannot bind makes it exit ("exit"), wait without a word ("quiet"), or
// say so and wait ("say"); "half" listens on the first port only.
constexpr const char* TOY_PEER = R"(import socket, sys, time
mode, ports, delay = sys.argv[1], [int(p) for p in sys.argv[2].split(",")], float(sys.argv[3])
socks = []
for i, port in enumerate(ports):
    if i and delay: time.sleep(delay)
    if mode == "half" and i: time.sleep(60)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        s.listen(8)
    except OSError as e:
        if mode == "exit": raise
        if mode == "say": print(e, flush=True)
        time.sleep(60)
    socks.append(s)
while True:
    c, _ = socks[-1].accept()
    c.sendall(b"peer")
    c.close()
)";

// Only for servers that speak first: nothing is sent, so one that waits for a request would keep
// recv() blocked.
std::string first_bytes(std::uint16_t port) {
  int fd = connect_tcp("127.0.0.1", port);
  if (fd < 0) return "no connection";
  char buf[16];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

TEST(StartPeer, ComesUpOnFreshPortsWhenItsFirstOnesAreTaken) {
  TempDir dir("kvd-toy");
  write_file(dir / "toy.py", TOY_PEER);
  // However the peer takes a lost port, the next attempt gets fresh ones and works. A
  // stranger that listens answers in the peer's place; the peer must not be taken as up.
  struct Case {
    const char* mode;
    bool stranger_listens;
  };
  // Each mode shows the loss in another way. "exit" ends the process, "quiet" is noticed because
  // the listening socket belongs to a stranger, and in "say" nobody listens on the port, so only
  // the "Address already in use" line in the log gives it away.
  for (const Case c : {Case{"exit", false}, Case{"quiet", true}, Case{"say", false}}) {
    const std::string mode = c.mode;
    SCOPED_TRACE(mode);
    const std::uint16_t taken = free_port();
    Holder stranger(taken, c.stranger_listens);
    ASSERT_TRUE(stranger.ok());
    int calls = 0;
    std::vector<std::uint16_t> ports;
    const pid_t pid = start_peer([&] {
      // Only the first call names the taken port. `ports` is overwritten each time, so after the
      // start it holds the ports of the attempt that worked.
      ports = {free_port(), ++calls == 1 ? taken : free_port()};
      const std::string list = std::to_string(ports[0]) + "," + std::to_string(ports[1]);
      // The output file has to end in .log and lie in the log folder, or the message of the "say"
      // case would not be found.
      return PeerCommand{{"/usr/bin/python3", (dir / "toy.py").string(), mode, list, "0"},
                         {{"127.0.0.1", ports[0]}, {"127.0.0.1", ports[1]}},
                         dir / (mode + ".log"),
                         dir.path()};
    });
    EXPECT_EQ(calls, 2);
    ASSERT_GT(pid, 0);
    // The script accepts on the last port of its list only, so that is the one to ask.
    EXPECT_EQ(first_bytes(ports[1]), "peer");
    stop_program(pid);
  }
}

TEST(StartPeer, WaitsForEveryPortAndGivesUpOnOneThatNeverComes) {
  TempDir dir("kvd-toy");
  write_file(dir / "toy.py", TOY_PEER);
  std::vector<std::uint16_t> ports = {free_port(), free_port(), free_port()};
  const std::string list =
      std::to_string(ports[0]) + "," + std::to_string(ports[1]) + "," + std::to_string(ports[2]);
  std::vector<ListenAddress> at;
  for (auto p : ports) at.push_back({"127.0.0.1", p});
  // The last port opens well after the first: the start must not return before it.
  const pid_t pid = start_peer(
      [&] { return PeerCommand{{"/usr/bin/python3", (dir / "toy.py").string(), "exit", list, "0.2"}, at, "/dev/null", {}}; });
  ASSERT_GT(pid, 0);
  // The script sleeps 0.2 s before the second port and again before the third, so this one opens
  // about 0.4 s after the first. A start that returned too early would give "no connection".
  EXPECT_EQ(first_bytes(ports[2]), "peer");
  stop_program(pid);

  // In "half" mode the script sleeps 60 s after its first port, far beyond the 500 ms allowed, so
  // the start times out with the peer still alive.
  int calls = 0;
  const pid_t half = start_peer(
      [&] {
        ++calls;
        return PeerCommand{{"/usr/bin/python3", (dir / "toy.py").string(), "half", list, "0"}, at, "/dev/null", {}};
      },
      4, std::chrono::milliseconds(500));
  EXPECT_EQ(half, -1);
  EXPECT_EQ(calls, 1);  // not a lost port: trying again would not help
  EXPECT_EQ(connect_tcp("127.0.0.1", ports[0]), -1) << "the stuck peer was left running";
}

TEST(Nginx, EveryServerAnswersOnceStarted) {
  NginxOptions o;
  // Each block answers with its own number, so a reply from the wrong block is noticed.
  for (int i = 0; i < 5; ++i) o.extra.emplace_back().directives = "location / { return 200 'extra" + std::to_string(i) + "'; }";
  Nginx nginx(o);
  std::set<std::uint16_t> ports{nginx.port()};
  // There is no wait or retry before these requests: the constructor must not return until every
  // block listens.
  for (std::size_t i = 0; i < o.extra.size(); ++i) {
    ports.insert(nginx.extra_port(i));
    EXPECT_TRUE(exchange(nginx.extra_port(i), "GET / HTTP/1.0\r\n\r\n").ends_with("extra" + std::to_string(i)));
  }
  EXPECT_EQ(ports.size(), o.extra.size() + 1);
}

TEST(Nginx, ServesRangesAndLogsWhatWasSent) {
  NginxOptions o;
  // Without "always", nginx leaves an added header out of error responses such as this 503.
  o.main.directives = "location /busy { add_header Retry-After 2 always; return 503; }";
  // The reference holds only until another block is added, since a growing vector may move its
  // elements.
  NginxServer& other_host = o.extra.emplace_back();
  other_host.host = "127.0.0.2";
  other_host.directives = "location / { return 200 'other'; }";
  Nginx nginx(o);
  // Copied in after the start, which works because nginx looks the file up when a request comes.
  std::filesystem::copy_file(random_file(5000), nginx.root() / "f.bin");

  std::string r = exchange(nginx.port(),
                           "GET /f.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\nCookie: c=1\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 206 Partial Content\r\n")) << r.substr(0, 80);
  // A byte range includes both ends, so 10-19 is ten bytes from offset 10. The + 4 steps over the
  // blank line that ends the headers.
  EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), pattern_bytes(RANDOM_FILE_SEED, 10, 10));

  std::string busy = exchange(nginx.port(), "GET /busy HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503")) << busy;
  EXPECT_NE(busy.find("Retry-After: 2"), std::string::npos);

  EXPECT_EQ(nginx.extra_url(0, "/x"), "http://127.0.0.2:" + std::to_string(nginx.extra_port(0)) + "/x");
  std::string other = exchange(nginx.extra_port(0), "GET / HTTP/1.0\r\n\r\n", "127.0.0.2");
  EXPECT_TRUE(other.ends_with("other")) << other;

  // The three requests went to two blocks that share one log. The exact count also shows that
  // start-up left no line of its own there.
  auto log = nginx.access_log(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/f.bin");
  EXPECT_EQ(log[0].status, "206");
  EXPECT_EQ(log[0].range, "bytes=10-19");
  EXPECT_EQ(log[0].cookie, "c=1");
  EXPECT_EQ(log[0].authorization, "-");

  // Saved first because stop() resets pid() to -1, and kill(-1, 0) would address every process we
  // may signal. Signal 0 still succeeds on a zombie, so the failure expected below means the child
  // was waited for.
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
  // Has to come before the handshake, where the name is checked as part of verification; without
  // it a certificate for any name would pass.
  SSL_set1_host(ssl.get(), name.c_str());
  int fd = connect_tcp("127.0.0.1", port);
  if (fd < 0) return -1;
  SSL_set_fd(ssl.get(), fd);
  // Verify results are zero or positive, so -1 for no connection and -2 for a failed handshake
  // cannot be mistaken for one.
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
  // The name is right this time, so the error can only come from the unknown issuer.
  EXPECT_EQ(verify_against(nginx.port(), stranger.ca_file(), "127.0.0.1"),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(Nginx, BadConfigIsReportedWithNginxsOwnWords) {
  NginxOptions o;
  o.main.directives = "no_such_directive on;";
  try {
    // nginx exits on this config at each attempt, so start_peer() gives up and the constructor
    // puts the error log into the exception.
    Nginx nginx(o);
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_directive"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kvd::test
