#pragma once
// An HTTP/1.1 server of our own for client tests: every reply is scripted, faults
// included (delays, stalls, early closes, wrong ranges, raw bytes), and every request
// head it received is kept for assertions. In-process, on 127.0.0.1 and port 0.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kvd::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;   // "HTTP/1.1"
  HeaderList headers;    // in the order received, names as sent
  std::string body;      // read when Content-Length was given
  std::size_t connection = 0;  // 0-based number of the connection it came on

  // The first value of a header (names compare case-insensitively), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  std::size_t header_count(std::string_view name) const;
};

// What a reply's body holds: bytes from memory, or `size` pattern bytes of `seed`
// (see files.h) made while sending.
class Body {
 public:
  Body() = default;
  static Body text(std::string bytes);
  static Body pattern(std::uint64_t size, std::uint64_t seed);
  std::uint64_t size() const { return size_; }
  void read(std::uint64_t offset, std::span<char> out) const;
  // The bytes at [offset, offset+length), for expectations.
  std::string slice(std::uint64_t offset, std::uint64_t length) const;

 private:
  std::shared_ptr<const std::string> bytes_;
  std::optional<std::uint64_t> seed_;
  std::uint64_t size_ = 0;
};

struct Reply {
  int status = 200;
  std::string reason;      // empty: the usual phrase for the status
  HeaderList headers;      // sent after the server's own (Content-Length and so on)
  Body body;

  // A single `bytes=a-b`, `a-` or `-n` on a 200 gives 206 with Content-Range, or 416
  // with `bytes */size`; several ranges get the whole body. Off: ranges are ignored.
  bool ranges = true;
  // Serve a 206 from this offset whatever was asked (Content-Range tells the truth).
  std::optional<std::uint64_t> range_start;
  bool chunked = false;
  std::size_t chunk_size = 8192;
  // Off: no Content-Length, the body ends with the connection (closes after it).
  bool content_length = true;
  // Connection: close, then close after the reply.
  bool close = false;

  std::chrono::milliseconds head_delay{0};  // before anything is sent
  std::chrono::milliseconds body_delay{0};  // between head and body
  // Limits the sending speed (bytes per second, 0: no limit).
  std::uint64_t rate = 0;
  // Send this many body bytes (after chunk framing, if any), then hang until the server stops.
  std::optional<std::uint64_t> stall_after;
  // Send this many body bytes, then close the connection.
  std::optional<std::uint64_t> close_after;
  // Sent as-is instead of a composed reply (status, headers and body are unused); the
  // connection closes after it unless `raw_keeps_connection`.
  std::optional<std::string> raw;
  bool raw_keeps_connection = false;

  static Reply ok(Body body) { Reply r; r.body = std::move(body); return r; }
  static Reply ok(std::string text) { return ok(Body::text(std::move(text))); }
  static Reply with_status(int status, std::string text = {}) {
    Reply r; r.status = status; r.body = Body::text(std::move(text)); return r;
  }
  static Reply redirect(int status, std::string location) {
    Reply r; r.status = status; r.headers.emplace_back("Location", std::move(location)); return r;
  }
  static Reply raw_bytes(std::string bytes) { Reply r; r.raw = std::move(bytes); return r; }
  Reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::size_t max_connections = 64;  // more wait in the listen queue
  };
  TestServer();
  explicit TestServer(Options options);
  ~TestServer();  // stops: stalled replies end, every thread is joined
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& host() const { return options_.host; }
  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path = "/") const;

  // Replies are picked in this order: the queue of the request's path (query
  // included; else without query), the standing reply of the path, the handler, 404.
  void set(std::string path, Reply reply);
  void enqueue(std::string path, Reply reply);
  void set_handler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const;
  // Blocks until `n` requests arrived or `timeout` passed; true if they did.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Ends every connection and joins every thread; the destructor calls it.
  void stop();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };
  void accept_loop();
  void serve(Connection* c, std::size_t index);
  Reply pick(const RecordedRequest& request);
  // Waits for `d` or until stopped; false when stopped.
  bool pause(std::chrono::milliseconds d);
  bool send_all(int fd, std::string_view bytes, std::uint64_t rate);
  bool send_body(int fd, const Body& body, std::uint64_t from, std::uint64_t length,
                 const Reply& reply, std::uint64_t& budget_left, bool& cut);
  bool wait_fd(int fd, short events);
  void reap_finished();

  Options options_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Reply> standing_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::list<Connection> connections_;
  std::size_t connection_total_ = 0;
  std::size_t live_ = 0;
};

}  // namespace kvd::test
