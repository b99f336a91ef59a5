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

#include "http/connector.h"
#include "http/io.h"

namespace kvd::http {

namespace {

// The descriptor outlives the transport for as long as an interrupter holds it, so a
// late interrupt never reaches a reused descriptor number.
class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() { ::close(fd_); }
  int fd() const { return fd_; }
  void interrupt() {
    std::lock_guard lock(mu_);
    if (!interrupted_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  bool interrupted() const { return interrupted_.load(); }

 private:
  int fd_;
  std::mutex mu_;
  std::atomic<bool> interrupted_{false};
};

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
  explicit TcpTransport(int fd) : sock_(std::make_shared<SocketHandle>(fd)), peer_(peer_text(fd)) {}

  IoResult<std::size_t> read(std::span<char> buf, Duration timeout) override {
    auto deadline = deadline_after(timeout);
    while (true) {
      if (sock_->interrupted()) return fail(IoError::interrupted);
      ssize_t n = ::recv(sock_->fd(), buf.data(), buf.size(), 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        if (sock_->interrupted()) return fail(IoError::interrupted);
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

  IoResult<void> write_all(std::span<const char> data, Duration timeout) override {
    auto deadline = deadline_after(timeout);
    while (!data.empty()) {
      if (sock_->interrupted()) return std::unexpected(make_error_code(IoError::interrupted));
      ssize_t n = ::send(sock_->fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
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
    if (ended_) return true;
    return poll_for(POLLIN, deadline_after(timeout));
  }

  bool has_buffered_input() const override { return false; }
  bool is_open() const override { return !ended_ && !failed_ && !sock_->interrupted(); }
  bool is_tls() const override { return false; }
  Interrupter interrupter() override {
    return [handle = sock_] { handle->interrupt(); };
  }
  std::string describe() const override { return "tcp " + peer_; }

 private:
  IoResult<std::size_t> fail(IoError e) {
    failed_ = true;
    return std::unexpected(make_error_code(e));
  }
  IoResult<std::size_t> fail_errno(int e) {
    if (e != ETIMEDOUT) failed_ = true;
    return std::unexpected(std::error_code(e, std::system_category()));
  }
  IoResult<bool> poll_for(short events, Clock::time_point deadline) {
    while (true) {
      pollfd p{sock_->fd(), events, 0};
      int rc = ::poll(&p, 1, poll_slice_ms(deadline));
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) {
        failed_ = true;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      if (rc == 0 && Clock::now() >= deadline) return false;
      // Half a request may be out or half an answer in: the connection is done for.
      if (CancelScope::requested()) {
        failed_ = true;
        return std::unexpected(make_error_code(IoError::cancelled));
      }
    }
  }

  std::shared_ptr<SocketHandle> sock_;
  std::string peer_;
  bool ended_ = false;
  bool failed_ = false;
};

Failure errno_failure(int e, std::string_view what) {
  return Failure{FailureKind::Io, std::string(what) + ": " + errno_text(e), e};
}

}  // namespace

Outcome<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return std::unexpected(errno_failure(errno, "name resolution of " + host));
    return std::unexpected(Failure{FailureKind::HostNotFound,
                                   "failed to resolve " + host + ": " + ::gai_strerror(rc), 0});
  }
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SocketAddress sa;
    std::memcpy(&sa.storage, a->ai_addr, a->ai_addrlen);
    sa.length = a->ai_addrlen;
    out.push_back(sa);
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::unexpected(Failure{FailureKind::HostNotFound, "no address for " + host, 0});
  return out;
}

Outcome<TransportPtr> tcp_connect(const std::vector<SocketAddress>& addresses, Clock::time_point deadline) {
  Failure last{FailureKind::ConnectFailed, "no address to connect to", 0};
  for (const auto& address : addresses) {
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
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    int err = rc == 0 ? 0 : errno;
    while (err == EINPROGRESS || err == EINTR) {
      if (CancelScope::requested()) {
        ::close(fd);
        return std::unexpected(Failure{FailureKind::Cancelled, "connect cancelled", 0});
      }
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, poll_slice_ms(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        err = errno;
        break;
      }
      if (ready == 0) {
        if (Clock::now() < deadline) continue;
        err = ETIMEDOUT;
        break;
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      break;
    }
    if (err == 0) return std::make_unique<TcpTransport>(fd);
    ::close(fd);
    last = errno_failure(err, "connect");
    if (err == ETIMEDOUT) last.kind = FailureKind::Timeout;
  }
  return std::unexpected(last);
}

Outcome<TransportPtr> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  auto addresses = resolve(host, port);
  if (!addresses) return std::unexpected(addresses.error());
  return tcp_connect(*addresses, deadline);
}

TransportPtr transport_from_socket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<TcpTransport>(fd);
}

}  // namespace kvd::http
