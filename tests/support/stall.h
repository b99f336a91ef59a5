#pragma once
// Peers that hang, and a stop that comes once a client is seen waiting on one. For
// tests that a stop ends a request stuck in a connection step or in its wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kvd::test {

// Accepts every connection on 127.0.0.1 and reads whatever comes, but never writes a
// byte: a TLS server that never finishes its handshake, a proxy that never answers.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();  // closes every connection and joins the thread
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // "scheme://127.0.0.1:PORT".
  std::string address(const std::string& scheme) const;
  // Bytes received so far over all connections.
  std::uint64_t received() const { return received_.load(); }

 private:
  void run();

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> received_{0};
  std::thread thread_;
};

// Calls `stop` from its own thread once `reached` holds (looked at every few ms; given up
// after 20 s, and then reached() is false), and notes when.
class StopWhen {
 public:
  StopWhen(std::function<void()> stop, std::function<bool()> reached);
  ~StopWhen();
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;

  // Waits for the stop to be called; true when the condition was met.
  bool reached();
  // Time since the stop was called (waits for it first).
  std::chrono::steady_clock::duration since_stop();

 private:
  std::function<void()> stop_;
  std::atomic<bool> met_{false};
  std::chrono::steady_clock::time_point at_{};
  std::thread thread_;
};

}  // namespace kvd::test
