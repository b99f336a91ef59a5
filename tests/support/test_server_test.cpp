/*
 * Checks the scripted server through plain sockets, comparing the bytes on the wire with what each
 * script should give. Each test sets replies on its own server, sends handwritten requests and
 * looks at the answer, at the recorded requests or at the time taken. One-shot requests ask for
 * the connection to be closed and read to its end; tests of a kept connection read one reply at a
 * time by its Content-Length.
 */
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/files.h"

namespace kvd::test {
namespace {

using namespace std::chrono_literals;

// A raw socket: the server is checked byte for byte, with no client of ours in between.
class Raw {
 public:
  // A failed connect is not reported here; ok() tells.
  explicit Raw(std::uint16_t port) : fd_(connect_tcp("127.0.0.1", port)) {}
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until EOF, or until nothing came for `quiet`; `eof` tells which.
  std::string read_all(std::chrono::milliseconds quiet = 5s, bool* eof = nullptr) {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
        if (eof) *eof = false;
        return out;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (eof) *eof = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads one reply whose body length is in Content-Length.
  std::string read_reply() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) out += c;
    auto at = out.find("Content-Length: ");
    // 16 is the length of "Content-Length: "; stoul stops at the CR after the digits.
    std::size_t n = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
    while (n > 0 && ::recv(fd_, &c, 1, 0) == 1) {
      out += c;
      --n;
    }
    return out;
  }

 private:
  int fd_;
};

// Asks for a close so that read_all ends at EOF instead of waiting out its quiet time. Every line
// in `extra` must bring its own CRLF.
std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
  Raw r(port);
  if (!r.ok()) return "no connection";
  r.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  return r.read_all();
}

// The reply must contain the blank line that ends the head. Chunk framing is left in the result.
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// One 1000-byte body is asked for in each form of range, covering the clamped ends, the two
// unsatisfiable cases and the forms that are ignored.
TEST(TestServer, AnswersRangesLikeAServerThatHonoursThem) {
  TestServer server;
  const Body body = Body::pattern(1000, 7);
  server.set("/f", Reply::ok(body));
  struct Case {
    std::string range;
    std::string status_line;
    std::string content_range;  // empty: none expected
    std::uint64_t start, length;
  };
  const Case cases[] = {
      {"", "HTTP/1.1 200 OK", "", 0, 1000},
      {"bytes=0-99", "HTTP/1.1 206 Partial Content", "bytes 0-99/1000", 0, 100},
      {"bytes=990-", "HTTP/1.1 206 Partial Content", "bytes 990-999/1000", 990, 10},
      {"bytes=900-5000", "HTTP/1.1 206 Partial Content", "bytes 900-999/1000", 900, 100},
      {"bytes=-10", "HTTP/1.1 206 Partial Content", "bytes 990-999/1000", 990, 10},
      {"bytes=-5000", "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {"bytes=1000-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=-0", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", "HTTP/1.1 200 OK", "", 0, 1000},  // several ranges: the whole body
      {"bytes=9-3", "HTTP/1.1 200 OK", "", 0, 1000},      // invalid: ignored
      {"items=0-1", "HTTP/1.1 200 OK", "", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string reply = get(server.port(), "/f", c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_TRUE(reply.starts_with(c.status_line + "\r\n")) << reply.substr(0, 60);
    if (c.content_range.empty())
      EXPECT_EQ(reply.find("Content-Range"), std::string::npos);
    else
      EXPECT_NE(reply.find("\r\nContent-Range: " + c.content_range + "\r\n"), std::string::npos);
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(c.length) + "\r\n"), std::string::npos);
    // A 416 has length 0, so the slice is empty and the body must be too.
    EXPECT_EQ(body_of(reply), body.slice(c.start, c.length));
  }
}

// Two ways to answer a range wrongly: ignoring it, and serving a different offset than asked.
TEST(TestServer, RangeFaults) {
  TestServer server;
  Reply ignoring = Reply::ok("0123456789");
  ignoring.ranges = false;
  server.set("/ignore", ignoring);
  Reply shifted = Reply::ok("0123456789");
  shifted.range_start = 2;
  server.set("/shifted", shifted);

  std::string a = get(server.port(), "/ignore", "Range: bytes=4-\r\n");
  EXPECT_TRUE(a.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(a.find("Accept-Ranges"), std::string::npos);
  EXPECT_EQ(body_of(a), "0123456789");

  std::string b = get(server.port(), "/shifted", "Range: bytes=5-7\r\n");
  // Asked for 5-7, three bytes; the start moves to 2 and the length stays, so the header honestly
  // says 2-4.
  EXPECT_NE(b.find("\r\nContent-Range: bytes 2-4/10\r\n"), std::string::npos) << b;
  EXPECT_EQ(body_of(b), "234");
}

// Sends four requests over one connection and a fifth over another, touching the queue, the
// standing replies and the handler in turn.
TEST(TestServer, RecordsHeadsInOrderAndKeepsConnectionsAlive) {
  TestServer server;
  server.set("/a", Reply::ok("first"));
  // Used up by the first request for /b, after which the standing reply below takes over.
  server.enqueue("/b", Reply::with_status(503).header("Retry-After", "2"));
  server.set("/b", Reply::ok("standing"));
  server.set_handler([](const RecordedRequest& r) { return Reply::ok("handled " + r.target); });

  Raw c(server.port());
  c.send("GET /a HTTP/1.1\r\nHost: h\r\nX-Two: 2\r\nx-one:  1 \r\nX-Two: again\r\n\r\n");
  EXPECT_EQ(body_of(c.read_reply()), "first");
  // The query is not part of any scripted path, so this also checks the fallback to the path
  // without it. The four body bytes must be consumed, or they would be read as the start of the
  // next request.
  c.send("POST /b?q=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nDATA");
  std::string busy = c.read_reply();
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_NE(busy.find("\r\nRetry-After: 2\r\n"), std::string::npos);
  c.send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(body_of(c.read_reply()), "standing");
  c.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(body_of(c.read_reply()), "handled /other");
  EXPECT_EQ(body_of(get(server.port(), "/b")), "standing");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 5u);
  // Order, duplicates and the case of names are kept; only the blanks around a value are trimmed.
  EXPECT_EQ(reqs[0].headers, (HeaderList{{"Host", "h"}, {"X-Two", "2"}, {"x-one", "1"}, {"X-Two", "again"}}));
  EXPECT_EQ(reqs[0].header("X-ONE"), "1");
  EXPECT_EQ(reqs[0].header_count("x-two"), 2u);
  EXPECT_FALSE(reqs[0].has_header("Range"));
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/b?q=1");
  EXPECT_EQ(reqs[1].body, "DATA");
  // Numbers start at 0: the kept connection is 0 and the one opened by get() is 1.
  EXPECT_EQ(reqs[3].connection, 0u);
  EXPECT_EQ(reqs[4].connection, 1u);
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(TestServer, ChunkedRawAndCloseDelimitedReplies) {
  TestServer server;
  Reply chunked = Reply::ok("hello world");
  chunked.chunked = true;
  chunked.chunk_size = 4;
  server.set("/chunked", chunked);
  server.set("/raw", Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort"));
  Reply unsized = Reply::ok("until the end");
  unsized.content_length = false;
  server.set("/unsized", unsized);

  std::string c = get(server.port(), "/chunked");
  EXPECT_NE(c.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(c.find("Content-Length"), std::string::npos);
  // Eleven bytes in chunks of 4 make 4 + 4 + 3, then the zero chunk that ends the body.
  EXPECT_EQ(body_of(c), "4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n");
  // The raw reply promises 99 bytes and sends 5. Nothing is corrected or added, and the close lets
  // the read finish.
  EXPECT_EQ(get(server.port(), "/raw"), "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort");

  Raw u(server.port());
  u.send("GET /unsized HTTP/1.1\r\nHost: h\r\n\r\n");  // keep-alive asked, but only EOF ends this body
  bool eof = false;
  std::string reply = u.read_all(5s, &eof);
  EXPECT_TRUE(eof);
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(reply), "until the end");
}

TEST(TestServer, CutsBodiesShortAndStallsUntilStopped) {
  // Held by pointer so that the test can destroy the server midway and time it.
  auto server = std::make_unique<TestServer>();
  const Body body = Body::pattern(200000, 3);
  Reply closing = Reply::ok(body);
  // More than the 64 KiB the server sends at a time, so the cut falls inside the second piece.
  closing.close_after = 70000;
  server->set("/close", closing);
  Reply stalling = Reply::ok(body);
  stalling.stall_after = 1000;
  server->set("/stall", stalling);

  std::string cut = get(server->port(), "/close");
  EXPECT_NE(cut.find("\r\nContent-Length: 200000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(cut), body.slice(0, 70000));

  Raw s(server->port());
  s.send("GET /stall HTTP/1.1\r\nHost: h\r\n\r\n");
  // Starts as true so that the check below proves read_all cleared it: the connection is silent
  // but still open.
  bool eof = true;
  std::string part = s.read_all(300ms, &eof);
  EXPECT_FALSE(eof);
  EXPECT_EQ(body_of(part), body.slice(0, 1000));

  const auto before = std::chrono::steady_clock::now();
  server.reset();  // must not wait for the stalled reply
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // Nothing more of the body may arrive on shutdown, only the end of the stream.
  EXPECT_EQ(s.read_all(2s, &eof), "");
  EXPECT_TRUE(eof);
}

// Only a lower bound is checked, so a slow machine cannot fail it. It sits a little under the 150
// ms delay and well under the 200 ms transfer.
TEST(TestServer, DelaysAndRateHoldTheReplyBack) {
  TestServer server;
  Reply late = Reply::ok("x");
  late.head_delay = 150ms;
  server.set("/late", late);
  Reply slow = Reply::ok(Body::pattern(4000, 1));
  slow.rate = 20000;  // 4000 bytes at 20 kB/s: about 200 ms
  server.set("/slow", slow);
  for (const char* path : {"/late", "/slow"}) {
    SCOPED_TRACE(path);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(get(server.port(), path).starts_with("HTTP/1.1 200 OK"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 140ms);
  }
}

// The line has no spaces, so it cannot be split into method, target and version. The request is
// refused before it is recorded, hence the count of 0.
TEST(TestServer, BadRequestLineGets400) {
  TestServer server;
  Raw c(server.port());
  c.send("NONSENSE\r\n\r\n");
  EXPECT_TRUE(c.read_all().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace kvd::test
