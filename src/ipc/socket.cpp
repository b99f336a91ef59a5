/*
 * Wraps IPv4 loopback TCP with errors returned as values. A Socket owns its descriptor, so an
 * early return closes it. The server listens, asks which port it was given, then reads one line
 * per connection and sends the reply. Connecting and reading bound their waits with poll, not with
 * socket timeouts.
 */
#include "ipc/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kvd::ipc {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }
// Copies errno before a local Socket is destroyed, whose close could change it.
std::unexpected<std::error_code> fail_errno() { return std::unexpected(last_error()); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

IoResult<Socket> new_tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail_errno();
  return Socket(fd);
}

// A negative timeout would make poll wait forever, so it becomes 0; 3000000000 ms is cut to
// 2147483647.
int poll_ms(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 0) return 0;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

void Socket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

IoResult<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto s = new_tcp_socket();
  if (!s) return s;
  int fd = s->fd();
  int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking for the connect alone, so that poll can bound it. The old flags come back at the
  // end because send_all treats EAGAIN as a failure.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail_errno();
  auto addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail_errno();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired. Taken from the fixed
      // deadline, so interruptions do not extend the wait.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, poll_ms(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      if (n == 0) continue;
      // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail_errno();
      if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
      break;
    }
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return fail_errno();
  return s;
}

IoResult<Socket> listen_loopback(int backlog) {
  auto s = new_tcp_socket();
  if (!s) return s;
  auto addr = loopback(0);
  if (::bind(s->fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail_errno();
  if (::listen(s->fd(), backlog) != 0) return fail_errno();
  return s;
}

IoResult<std::uint16_t> local_port(const Socket& s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail_errno();
  return ntohs(a.sin_port);
}

IoResult<void> send_all(const Socket& s, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<Line> read_line(const Socket& s, std::size_t cap, const NextWait& next_wait, int wake_fd) {
  Line line;
  std::array<char, 8192> buf{};
  while (line.text.size() < cap) {
    auto wait = next_wait();
    if (!wait) return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::array<pollfd, 2> p{{{s.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    int n = ::poll(p.data(), wake_fd >= 0 ? 2 : 1, poll_ms(*wait));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    // Checked before the data, so a stop wins even when the line has already arrived.
    if (wake_fd >= 0 && (p[1].revents & POLLIN))
      return std::unexpected(std::make_error_code(std::errc::interrupted));
    // Keeps the text within the cap: with a cap of 10000 and 8192 bytes held, the next receive
    // takes at most 1808.
    std::size_t room = std::min(buf.size(), cap - line.text.size());
    ssize_t got = ::recv(s.fd(), buf.data(), room, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail_errno();
    }
    // End of stream gives what came so far, perhaps nothing, with capped false; the missing LF is
    // the only sign.
    if (got == 0) return line;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    if (auto lf = chunk.find('\n'); lf != std::string_view::npos) {
      line.text.append(chunk.substr(0, lf + 1));
      return line;
    }
    line.text.append(chunk);
  }
  // Reached only when cap bytes held no LF; a cap of 0 comes here without reading.
  line.capped = true;
  return line;
}

}  // namespace kvd::ipc
