/*
 * Provides a TCP server that reads what clients send but never answers, and a helper that waits on
 * its own thread for a condition and then calls a stop function. The server's thread closes the
 * client sockets; the destructor wakes it through a pipe, joins it and only then closes the
 * descriptors it polled. StopWhen's results are read after a join, so asking for them blocks until
 * the stop function has returned.
 */
#include "support/stall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace kvd::test {

using namespace std::chrono_literals;

SilentPeer::SilentPeer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left 0, so the kernel picks a free one and getsockname reads it back. Listening
  // starts before the thread does, so clients can connect as soon as the constructor returns.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("silent peer: no listening socket");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

SilentPeer::~SilentPeer() {
  char c = 0;
  [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  thread_.join();
  for (int fd : {listen_fd_, wake_[0], wake_[1]}) ::close(fd);
}

std::string SilentPeer::address(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

void SilentPeer::run() {
  // Slots 0 and 1 stay the pipe and the listener; clients start at index 2.
  std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The new entry has revents 0, so the loop below passes over it until the next poll.
      if (c >= 0) fds.push_back({c, POLLIN, 0});
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (got > 0) {
        received_.fetch_add(static_cast<std::uint64_t>(got));
      } else {
        ::close(fds[i].fd);  // the client left (poll skips negative descriptors)
        fds[i].fd = -1;
      }
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i)
    if (fds[i].fd >= 0) ::close(fds[i].fd);
}

StopWhen::StopWhen(std::function<void()> stop, std::function<bool()> reached)
    : stop_(std::move(stop)), thread_([this, reached = std::move(reached)] {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        bool met = false;
        while (!(met = reached()) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
        met_.store(met);
        at_ = std::chrono::steady_clock::now();
        // Called after a timeout too, so the operation under test ends either way; met_ tells
        // which case it was.
        stop_();
      }) {}

StopWhen::~StopWhen() {
  if (thread_.joinable()) thread_.join();
}

bool StopWhen::reached() {
  if (thread_.joinable()) thread_.join();
  return met_.load();
}

std::chrono::steady_clock::duration StopWhen::since_stop() {
  if (thread_.joinable()) thread_.join();
  // at_ was taken before stop_ ran, so the time stop_ itself took is included.
  return std::chrono::steady_clock::now() - at_;
}

}  // namespace kvd::test
