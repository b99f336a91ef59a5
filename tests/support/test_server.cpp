/*
 * Runs a small HTTP/1.1 server whose replies are scripted by the test that owns it. One thread
 * accepts connections and starts a thread for each; that thread parses a request, records it,
 * picks a reply and sends it with the delays, cuts or stalls the reply asks for, then goes on to
 * the next request if the connection stays open. Scripts, records and the connection list are
 * shared under one mutex. Stopping sets a flag for threads waiting on the condition variable and
 * writes to a pipe for threads waiting in poll, so both kinds of wait end.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "support/files.h"

namespace kvd::test {

namespace {

// Bytes that may pile up without the blank line that ends a head; beyond this serve() gives up on
// the connection without replying.
constexpr std::size_t MAX_HEAD = 64 * 1024;

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// can have.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs only. The result is a view into the caller's buffer and must not outlive
// it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole string must be digits: "12x", "-1", " 1" and a value above 64 bits all give nothing,
// as does an empty string.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Codes not listed get a filler word. Reply::reason replaces the phrase for any code.
std::string_view reason_for(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Takes the head without its closing blank line, so a head with no header fields has no CRLF at
// all and the loop is skipped. False means malformed, and `out` may then be partly filled.
bool parse_head(std::string_view head, RecordedRequest& out) {
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t s1 = line.find(' ');
  std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  // Refuses a missing second space, an empty method and an empty target. "GET / HTTP/1.1" gives s1
  // = 3 and s2 = 5.
  if (s2 == std::string_view::npos || s1 == 0 || s2 == s1 + 1) return false;
  out.method = line.substr(0, s1);
  out.target = line.substr(s1 + 1, s2 - s1 - 1);
  out.version = line.substr(s2 + 1);
  if (!out.version.starts_with("HTTP/1.")) return false;
  while (eol != std::string_view::npos) {
    std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    if (h.empty()) continue;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    // Duplicates stay separate entries and names keep their case, so tests can check exactly what
    // was sent.
    out.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
  }
  return true;
}

// The range of a single `bytes=` spec against `size`: nothing when the header is to be
// ignored, {size, 0} marks an unsatisfiable one.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool unsatisfiable = false;
};

// Syntax errors, other units and lists give nothing, and the caller then serves the whole body.
// Only a well-formed range that selects no bytes is unsatisfiable.
std::optional<Span> parse_range(std::string_view value, std::uint64_t size) {
  value = trim(value);
  if (value.size() < 6 || !iequals(value.substr(0, 6), "bytes=")) return std::nullopt;
  std::string_view spec = trim(value.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = trim(spec.substr(0, dash));
  std::string_view b = trim(spec.substr(dash + 1));
  // Suffix form: the last n bytes, at most the whole body. With size 1000, "-10" gives start 990
  // and length 10, and "-5000" gives start 0 and length 1000.
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return Span{.unsatisfiable = true};
    std::uint64_t len = std::min(*n, size);
    return Span{size - len, len, false};
  }
  auto first = parse_u64(a);
  if (!first) return std::nullopt;
  // Size 0 is handled apart because size - 1 would wrap around; the check against size below then
  // makes every first position unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_u64(b);
    // A reversed range such as "9-3" is invalid rather than unsatisfiable, so this comes before
    // the check against size.
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) return Span{.unsatisfiable = true};
  // Both ends are inclusive: "900-5000" of 1000 bytes has last clamped to 999, so the length is
  // 999 - 900 + 1 = 100.
  return Span{*first, last - *first + 1, false};
}

bool has_header(const HeaderList& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return iequals(kv.first, name); });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); }));
}

Body Body::text(std::string bytes) {
  Body b;
  b.size_ = bytes.size();
  // Held by shared pointer, so copying a Reply out of the script does not copy the text.
  b.bytes_ = std::make_shared<const std::string>(std::move(bytes));
  return b;
}

Body Body::pattern(std::uint64_t size, std::uint64_t seed) {
  Body b;
  b.size_ = size;
  b.seed_ = seed;
  return b;
}

// For a text body the caller must keep offset + out.size() within size(), as nothing is checked
// here. A default Body has no source and leaves `out` untouched.
void Body::read(std::uint64_t offset, std::span<char> out) const {
  if (seed_) {
    pattern_fill(*seed_, offset, out);
  } else if (bytes_) {
    std::memcpy(out.data(), bytes_->data() + offset, out.size());
  }
}

// Clamps to the body's end, and an offset at or past the end gives an empty string, so read()
// stays within bounds.
std::string Body::slice(std::uint64_t offset, std::uint64_t length) const {
  if (offset >= size_) return {};
  length = std::min(length, size_ - offset);
  std::string s(static_cast<std::size_t>(length), '\0');
  read(offset, s);
  return s;
}

TestServer::TestServer() : TestServer(Options{}) {}

// The port is left at 0 in the address, so the system chooses a free one and getsockname reads it
// back.
TestServer::TestServer(Options options) : options_(std::move(options)) {
  // Nothing reads from this pipe: the single byte stop() writes stays there and wakes every thread
  // that polls it, now or later.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (listen_fd_ < 0 || inet_pton(AF_INET, options_.host.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("test server: bad host " + options_.host);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error(std::string("test server: cannot listen: ") + std::strerror(errno));
  port_ = ntohs(a.sin_port);
  ::fcntl(listen_fd_, F_SETFL, O_NONBLOCK);
  // Started last, because the thread uses the listening socket and the pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() { stop(); }

std::string TestServer::url(std::string_view path) const {
  return "http://" + options_.host + ":" + std::to_string(port_) + std::string(path);
}

// Replaces an earlier standing reply. The path may include a query; it then matches only that
// exact target.
void TestServer::set(std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  standing_.insert_or_assign(std::move(path), std::move(reply));
}

// Each queued reply is used once, in the order added, ahead of the standing one.
void TestServer::enqueue(std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  queued_[std::move(path)].push_back(std::move(reply));
}

// The handler runs on connection threads without the lock, so it may be entered by several at once
// and must guard its own state.
void TestServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Returns a copy, since connection threads may append while the caller looks at it.
std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t TestServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// Counts connections accepted since the start, closed ones included.
std::size_t TestServer::connection_count() const {
  std::lock_guard lock(mu_);
  return connection_total_;
}

bool TestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Can be called again: by then the threads are joined and the descriptors are -1, so each step
// finds nothing to do.
void TestServer::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that a thread between testing the flag and going to sleep cannot miss
    // the notification.
    stopping_ = true;
  }
  cv_.notify_all();
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is gone, so the list only shrinks now.
  std::list<Connection> all;
  {
    std::lock_guard lock(mu_);
    // Splicing moves list nodes without moving the Connection objects, so the pointers held by
    // serve() stay valid. The joins happen outside the lock because serve() needs it to finish.
    all.splice(all.end(), connections_);
  }
  for (auto& c : all)
    if (c.thread.joinable()) c.thread.join();
  // Closed only after all joins, since the threads poll these descriptors until they end.
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Joins threads that marked themselves done, so a long test does not collect them. They are moved
// out under the lock and joined after it is released.
void TestServer::reap_finished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, after which `it` belongs to the other list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) c.thread.join();
}

void TestServer::accept_loop() {
  for (;;) {
    reap_finished();
    {
      std::unique_lock lock(mu_);
      // At the limit nothing is accepted until a serve() ends and lowers live_; further clients
      // wait in the kernel's queue.
      cv_.wait(lock, [&] { return stopping_ || live_ < options_.max_connections; });
      if (stopping_) return;
    }
    if (!wait_fd(listen_fd_, POLLIN)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The socket does not block, so a client that vanished between poll and accept gives an error
    // here and the loop goes round again.
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // Stop may have begun since the last check. No thread owns this descriptor yet, so it is
    // closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // The thread keeps a reference to this element, which std::list leaves in place as others come
    // and go.
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    ++live_;
    std::size_t index = connection_total_++;
    c.thread = std::thread([this, &c, index] { serve(&c, index); });
  }
}

// Waits without a time limit for `fd` or for stop. Stop wins when both are ready. An error or
// hangup on `fd` also returns true, and the next recv or send reports it.
bool TestServer::wait_fd(int fd, short events) {
  pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN)) return false;
    return true;
  }
}

bool TestServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (d.count() <= 0) return !stopping_;
  // The condition variable is also notified for requests and closed connections; the predicate
  // keeps those from ending the pause early.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

// Sends everything, or returns false on an error or stop. A rate of 0 sends at full speed.
bool TestServer::send_all(int fd, std::string_view bytes, std::uint64_t rate) {
  const auto started = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  // With a rate, sends about a fiftieth of a second's worth at a time: 20000 bytes per second
  // gives steps of 400 bytes.
  const std::size_t step = rate ? std::max<std::size_t>(1, static_cast<std::size_t>(rate / 50)) : bytes.size();
  while (sent < bytes.size()) {
    std::size_t want = std::min(step, bytes.size() - sent);
    ssize_t n = ::send(fd, bytes.data() + sent, want, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_fd(fd, POLLOUT)) return false;
      continue;
    }
    sent += static_cast<std::size_t>(n);
    if (rate) {
      // The due time is counted from the start of the call, not from the last step, so small
      // errors do not add up. At 20000 bytes per second, 400 bytes are due after 20 ms and 4000
      // after 200 ms.
      auto due = started + std::chrono::microseconds(sent * 1'000'000 / rate);
      auto now = std::chrono::steady_clock::now();
      if (due > now && !pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now)))
        return false;
    }
  }
  return true;
}

// Sends `length` bytes from `from` in pieces. False with `cut` set means the budget ran out; false
// without it means an error or stop.
bool TestServer::send_body(int fd, const Body& body, std::uint64_t from, std::uint64_t length,
                           const Reply& reply, std::uint64_t& budget, bool& cut) {
  auto put = [&](std::string_view piece) {
    // The piece that crosses the limit is trimmed and still sent, so the peer gets exactly the
    // budgeted count. With 70000 allowed, the first 65536 leave 4464 for the second piece.
    if (piece.size() > budget) {
      piece = piece.substr(0, static_cast<std::size_t>(budget));
      cut = true;
    }
    budget -= piece.size();
    return send_all(fd, piece, reply.rate) && !cut;
  };
  const std::size_t step = reply.chunked ? std::max<std::size_t>(1, reply.chunk_size) : 64 * 1024;
  std::string buf;
  for (std::uint64_t off = 0; off < length;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, length - off));
    buf.resize(n);
    // Read before the framing goes in, while the buffer holds exactly the n data bytes. Size lines
    // and CRLFs then count against the budget too.
    body.read(from + off, buf);
    if (reply.chunked) {
      char size_line[32];
      int k = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      buf.insert(0, size_line, static_cast<std::size_t>(k));
      buf += "\r\n";
    }
    if (!put(buf)) return false;
    off += n;
  }
  if (reply.chunked) return put("0\r\n\r\n");
  return true;
}

Reply TestServer::pick(const RecordedRequest& request) {
  std::string path = request.target.substr(0, request.target.find('?'));
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Both queue lookups come before any standing reply, so one queued for the bare path beats a
    // standing one for the full target.
    for (const std::string& key : {request.target, path}) {
      auto q = queued_.find(key);
      if (q != queued_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
    }
    for (const std::string& key : {request.target, path}) {
      auto s = standing_.find(key);
      if (s != standing_.end()) return s->second;
    }
    handler = handler_;
  }
  // Called after the lock is released, so a handler can use the server's own methods without a
  // deadlock.
  if (handler) return handler(request);
  return Reply::with_status(404, "not found\n");
}

void TestServer::serve(Connection* c, std::size_t index) {
  const int fd = c->fd;
  bool graceful = true;
  // A lambda, so that every early return still reaches the close and the bookkeeping at the end.
  auto run = [&] {
    std::string in;
    char buf[16 * 1024];
    // Appends what has arrived to `in`, waiting if there is nothing yet. False on end of stream,
    // an error or stop.
    auto fill = [&]() {
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
          in.append(buf, static_cast<std::size_t>(n));
          return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_fd(fd, POLLIN)) return false;
      }
    };
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (in.size() > MAX_HEAD || !fill()) return;
      }
      RecordedRequest req;
      req.connection = index;
      if (!parse_head(std::string_view(in).substr(0, end), req)) {
        send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0);
        return;
      }
      // Only the head is removed: bytes after it are the body or the next request and stay for
      // later use.
      in.erase(0, end + 4);
      if (auto cl = req.header("Content-Length")) {
        auto n = parse_u64(*cl);
        // A body length that is malformed or above 64 MiB ends the connection with no reply and no
        // record.
        if (!n || *n > (64u << 20)) return;
        while (in.size() < *n)
          if (!fill()) return;
        req.body = in.substr(0, static_cast<std::size_t>(*n));
        in.erase(0, static_cast<std::size_t>(*n));
      }
      {
        std::lock_guard lock(mu_);
        // Recorded before the reply is picked or delayed, so wait_for_requests() sees a request
        // whose answer is still held back.
        requests_.push_back(req);
      }
      cv_.notify_all();

      Reply r = pick(req);
      auto conn = req.header("Connection");
      bool keep = req.version == "HTTP/1.1" && !(conn && iequals(*conn, "close")) && !r.close;
      if (!pause(r.head_delay)) return;
      if (r.raw) {
        if (!send_all(fd, *r.raw, r.rate) || !r.raw_keeps_connection) return;
        continue;
      }

      int status = r.status;
      const std::uint64_t total = r.body.size();
      std::uint64_t start = 0, length = total;
      HeaderList own;
      auto range = req.header("Range");
      // Only a reply scripted as 200 is turned into a 206 or 416; other statuses ignore the Range
      // header.
      if (status == 200 && r.ranges && range) {
        if (auto span = parse_range(*range, total)) {
          if (span->unsatisfiable) {
            status = 416;
            length = 0;
            own.emplace_back("Content-Range", "bytes */" + std::to_string(total));
          } else {
            status = 206;
            start = span->start;
            length = span->length;
          }
        }
      }
      if (status == 206 && r.range_start) {
        // Moves the start but keeps the length where it fits: bytes=5-7 of 10 with range_start 2
        // serves 2-4.
        start = std::min(*r.range_start, total);
        length = std::min(length, total - start);
      }
      if (status == 206 && length > 0 && !has_header(r.headers, "Content-Range"))
        own.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(start + length - 1) + "/" + std::to_string(total));
      // HEAD gets the same length headers as GET but no body, while the bodiless statuses get
      // neither. Hence two flags.
      const bool no_body = req.method == "HEAD" || status / 100 == 1 || status == 204 || status == 304;
      const bool bodiless_status = status / 100 == 1 || status == 204 || status == 304;
      if (r.ranges && (status == 200 || status == 206)) own.emplace_back("Accept-Ranges", "bytes");
      if (r.chunked) {
        if (!bodiless_status) own.emplace_back("Transfer-Encoding", "chunked");
      } else if (r.content_length) {
        if (!bodiless_status) own.emplace_back("Content-Length", std::to_string(length));
      } else {
        // Without a length or chunks, only the end of the connection marks the end of the body.
        keep = false;
      }
      if (!keep) own.emplace_back("Connection", "close");

      std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                         (r.reason.empty() ? std::string(reason_for(status)) : r.reason) + "\r\n";
      for (const auto& [k, v] : own)
        if (!has_header(r.headers, k)) head += k + ": " + v + "\r\n";
      for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
      head += "\r\n";
      if (!send_all(fd, head, 0)) return;
      if (no_body) {
        if (!keep) return;
        continue;
      }
      if (!pause(r.body_delay)) return;
      std::uint64_t budget = std::min(r.stall_after.value_or(UINT64_MAX), r.close_after.value_or(UINT64_MAX));
      bool cut = false;
      bool ok = send_body(fd, r.body, start, length, r, budget, cut);
      if (!ok && !cut) return;
      // A limit equal to the body's size is used up without trimming anything, yet the stall or
      // close still has to happen.
      if (!cut && budget == 0 && (r.stall_after || r.close_after)) cut = true;
      if (cut) {
        // When both limits are set the smaller one decides, and a tie stalls.
        if (r.stall_after && (!r.close_after || *r.stall_after <= *r.close_after)) {
          pause(std::chrono::hours(24));  // until stop()
          graceful = false;
        } else {
          graceful = false;
        }
        return;
      }
      if (!keep) return;
    }
  };
  run();
  if (graceful) {
    // Let the peer read what was sent before the close: unread input would turn it into a reset.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Ends when the peer closes, after a second of silence, or at stop.
    while (::poll(p, 2, 1000) > 0 && !(p[1].revents & POLLIN) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(fd);
  {
    std::lock_guard lock(mu_);
    c->done = true;
    // Frees a slot for the acceptor, which the notification below wakes if it was waiting at the
    // limit.
    --live_;
  }
  cv_.notify_all();
}

}  // namespace kvd::test
