// Direct TCP connections: non-blocking sockets driven by poll deadlines.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>

#include "http/connector.h"
#include "http/io.h"

namespace kvd::http {

namespace {

// The descriptor outlives the transport for as long as an interrupter holds it, so a
// late interrupt never reaches a reused descriptor number.
class SocketHandle {
 public:
  // Takes ownership of fd, which is closed when the last holder of the handle lets go.
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() { ::close(fd_); }
  int fd() const { return fd_; }
  // The first reason wins: a stop shows as IoError::cancelled, any other cut as interrupted.
  void interrupt(IoError reason = IoError::interrupted) {
    std::lock_guard lock(mu_);
    if (interrupted_.load()) return;
    reason_ = reason;
    // Set after the reason and before the shutdown: a thread woken by the shutdown must already
    // see the flag, or it would take the cut for the peer's orderly end.
    interrupted_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
  }
  bool interrupted() const { return interrupted_.load(); }
  std::error_code reason() const {
    std::lock_guard lock(mu_);
    return make_error_code(reason_);
  }

 private:
  int fd_;
  mutable std::mutex mu_;
  std::atomic<bool> interrupted_{false};
  IoError reason_ = IoError::interrupted;
};

// What a watched stop does: the blocked poll wakes at once on the shut-down socket.
struct CancelSocket {
  std::shared_ptr<SocketHandle> handle;
  void operator()() const { handle->interrupt(IoError::cancelled); }
};

// Gives host:port, with an IPv6 host in brackets to set its colons apart from the port's. A socket
// without a known peer gives "?".
std::string peer_text(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  port = ntohs(a->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

class TcpTransport final : public Transport {
 public:
  // The peer's name is taken now, because getpeername fails once the socket is no longer
  // connected.
  explicit TcpTransport(int fd) : sock_(std::make_shared<SocketHandle>(fd)), peer_(peer_text(fd)) {}

  // Tries recv first and polls only when nothing is there, so waiting data is returned even with a
  // zero timeout. The deadline is fixed once, so retries do not extend it.
  IoResult<std::size_t> read(std::span<char> buf, Duration timeout) override {
    auto deadline = deadline_after(timeout);
    while (true) {
      if (sock_->interrupted()) return fail_interrupted();
      ssize_t n = ::recv(sock_->fd(), buf.data(), buf.size(), 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        // A local shutdown also makes recv return 0, so the flag is checked again before this
        // counts as the end of the stream.
        if (sock_->interrupted()) return fail_interrupted();
        ended_ = true;
        return std::size_t{0};
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno(errno);
      auto ready = poll_for(POLLIN, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return fail_errno(ETIMEDOUT);
    }
  }

  // One deadline covers all the data, not each send. On an error part of the data may already be
  // out, and the caller is not told how much.
  IoResult<void> write_all(std::span<const char> data, Duration timeout) override {
    auto deadline = deadline_after(timeout);
    while (!data.empty()) {
      if (sock_->interrupted()) return std::unexpected(sock_->reason());
      // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
      // which by default ends the process.
      ssize_t n = ::send(sock_->fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        // send may take only a part: 300 of 1000 bytes accepted leaves 700 for the next round.
        data = data.subspan(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed_ = true;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      auto ready = poll_for(POLLOUT, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
    }
    return {};
  }

  IoResult<bool> wait_input(Duration timeout) override {
    // After the end, read() has its answer at once, so there is nothing to wait for.
    if (ended_) return true;
    return poll_for(POLLIN, deadline_after(timeout));
  }

  bool has_buffered_input() const override { return false; }
  bool is_open() const override { return !ended_ && !failed_ && !sock_->interrupted(); }
  bool is_tls() const override { return false; }
  Interrupter interrupter() override {
    return [handle = sock_] { handle->interrupt(); };
  }
  void watch(std::stop_token stop) override {
    // Destroying the old callback waits for it if it is running on another thread. An empty token
    // therefore just ends the watch, which is what Pool::give relies on.
    watch_.reset();
    if (stop.stop_possible()) watch_.emplace(std::move(stop), CancelSocket{sock_});
  }
  std::string describe() const override { return "tcp " + peer_; }

 private:
  IoResult<std::size_t> fail_interrupted() {
    failed_ = true;
    return std::unexpected(sock_->reason());
  }
  IoResult<std::size_t> fail_errno(int e) {
    // Running out of time while waiting loses no bytes, so the connection stays open and a later
    // read can go on.
    if (e != ETIMEDOUT) failed_ = true;
    return std::unexpected(std::error_code(e, std::system_category()));
  }
  IoResult<bool> poll_for(short events, Clock::time_point deadline) {
    while (true) {
      pollfd p{sock_->fd(), events, 0};
      int rc = ::poll(&p, 1, poll_timeout_ms(deadline));
      // Half a request may be out or half an answer in: the connection is done for.
      if (sock_->interrupted()) {
        failed_ = true;
        return std::unexpected(sock_->reason());
      }
      // Errors and hang-ups also count as ready; the recv or send that follows reports what
      // happened.
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) {
        failed_ = true;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      // A return before the deadline, or one caused by a signal, goes round again with the timeout
      // worked out afresh.
      if (rc == 0 && Clock::now() >= deadline) return false;
    }
  }

  std::shared_ptr<SocketHandle> sock_;
  // After sock_: gone (and any running callback finished) before the handle is let go.
  std::optional<std::stop_callback<CancelSocket>> watch_;
  std::string peer_;
  bool ended_ = false;
  bool failed_ = false;
};

Failure errno_failure(int e, std::string_view what) {
  return Failure{FailureKind::Io, std::string(what) + ": " + errno_text(e), e};
}

// 0 once connected, else the errno of the failure; a stop returns early (the caller looks).
int connect_socket(int fd, const SocketAddress& address, Clock::time_point deadline, const std::stop_token& stop) {
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  int err = rc == 0 ? 0 : errno;
  // A non-blocking connect normally reports EINPROGRESS. After EINTR the attempt also continues in
  // the background, so both cases wait for the socket to become writable and do not call connect
  // again.
  while (err == EINPROGRESS || err == EINTR) {
    if (stop.stop_requested()) return ECANCELED;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, poll_timeout_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (stop.stop_requested()) return ECANCELED;
    if (ready == 0) {
      if (Clock::now() < deadline) continue;
      return ETIMEDOUT;
    }
    socklen_t len = sizeof err;
    // Writable only means that the attempt is over; SO_ERROR holds its result, 0 for success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
  }
  return err;
}

}  // namespace

Outcome<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the real cause is in errno, so it is reported as an Io failure and not as an
    // unknown host.
    if (rc == EAI_SYSTEM) return std::unexpected(errno_failure(errno, "name resolution of " + host));
    return std::unexpected(Failure{FailureKind::HostNotFound,
                                   "failed to resolve " + host + ": " + ::gai_strerror(rc), 0});
  }
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SocketAddress sa;
    // Copied out because freeaddrinfo releases the whole list below.
    std::memcpy(&sa.storage, a->ai_addr, a->ai_addrlen);
    sa.length = a->ai_addrlen;
    out.push_back(sa);
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::unexpected(Failure{FailureKind::HostNotFound, "no address for " + host, 0});
  return out;
}

Outcome<TransportPtr> tcp_connect(const std::vector<SocketAddress>& addresses, Clock::time_point deadline,
                                  std::stop_token stop) {
  const Failure cancelled{FailureKind::Cancelled, "connect cancelled", 0};
  // Returned as it stands for an empty list; otherwise each failed attempt overwrites it, so the
  // caller sees the last one.
  Failure last{FailureKind::ConnectFailed, "no address to connect to", 0};
  for (const auto& address : addresses) {
    if (stop.stop_requested()) return std::unexpected(cancelled);
    // All addresses share one deadline: if it is 10 s away and the first address fails after 8 s,
    // the next has 2 s.
    if (Clock::now() >= deadline) {
      return std::unexpected(Failure{FailureKind::Timeout, "connect timed out", ETIMEDOUT});
    }
    int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = errno_failure(errno, "socket");
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int err = 0;
    {
      // Shutting a connecting socket down ends the attempt and wakes the poll. The
      // callback is gone before the descriptor is closed.
      std::stop_callback wake(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
      err = connect_socket(fd, address, deadline, stop);
    }
    if (err == 0 && !stop.stop_requested()) {
      auto made = std::make_unique<TcpTransport>(fd);
      // The transport now owns fd. A stop that came after the check above is not lost: registering
      // a callback on an already stopped token runs it at once.
      made->watch(std::move(stop));
      return made;
    }
    ::close(fd);
    // Checked before err is used, since the shutdown done by a stop can surface as an ordinary
    // connect error.
    if (stop.stop_requested()) return std::unexpected(cancelled);
    last = errno_failure(err, "connect");
    if (err == ETIMEDOUT) last.kind = FailureKind::Timeout;
  }
  return std::unexpected(last);
}

Outcome<TransportPtr> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                  std::stop_token stop) {
  auto addresses = resolve(host, port);
  if (!addresses) return std::unexpected(addresses.error());
  return tcp_connect(*addresses, deadline, std::move(stop));
}

// Takes ownership of fd. It must be non-blocking, because read and write_all reach their timed
// poll only through EAGAIN; a blocking recv would ignore the timeout.
TransportPtr transport_from_socket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<TcpTransport>(fd);
}

}  // namespace kvd::http
