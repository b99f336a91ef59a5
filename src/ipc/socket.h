#pragma once
// The few socket operations of the loopback control channel, on POSIX sockets.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kvd::ipc {

template <class T>
using IoResult = std::expected<T, std::error_code>;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// TCP to 127.0.0.1:port, giving up after `timeout`.
IoResult<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

// A listener on 127.0.0.1 with a port the system picks.
IoResult<Socket> listen_loopback(int backlog);
IoResult<std::uint16_t> local_port(const Socket& s);

// Every byte (short sends continued, interrupted ones repeated); never raises SIGPIPE.
IoResult<void> send_all(const Socket& s, std::string_view bytes);

struct Line {
  std::string text;  // the LF included when one came
  bool capped = false;  // stopped because `cap` bytes were read
};

// How long the next receive may wait; nothing when the time is up.
using NextWait = std::function<std::optional<std::chrono::milliseconds>()>;

// Reads through an 8 KiB buffer until the first LF, the end of the stream or `cap`
// bytes. Bytes after the LF are dropped. A receive that waits past its time gives
// std::errc::timed_out; `wake_fd`, when readable, ends the read as interrupted.
IoResult<Line> read_line(const Socket& s, std::size_t cap, const NextWait& next_wait, int wake_fd = -1);

}  // namespace kvd::ipc
