#pragma once
// An in-memory connection for client tests: scripted input in pieces, every written
// byte kept, and the Nth operation made to fail so each error path can be walked.
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "http/connector.h"

namespace kvd::test {

struct MemoryPeer {
  std::deque<std::string> input;   // each read returns at most one piece
  std::deque<std::string> replies;  // one moves to `input` after each request head written
  bool end_when_drained = true;    // then an orderly end; else reads time out
  int fail_op = -1;                // 0-based read/write/wait to fail with `fail_error`
  std::error_code fail_error{ECONNRESET, std::system_category()};
  std::string written;
  int ops = 0;
  bool interrupted = false;
};

class MemoryTransport final : public http::Transport {
 public:
  explicit MemoryTransport(std::shared_ptr<MemoryPeer> peer) : peer_(std::move(peer)) {}

  http::IoResult<std::size_t> read(std::span<char> buf, http::Duration) override {
    if (auto e = next_op()) return std::unexpected(e);
    if (peer_->input.empty()) {
      if (peer_->end_when_drained) {
        ended_ = true;
        return std::size_t{0};
      }
      return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
    }
    std::string& piece = peer_->input.front();
    std::size_t n = std::min(buf.size(), piece.size());
    piece.copy(buf.data(), n);
    piece.erase(0, n);
    if (piece.empty()) peer_->input.pop_front();
    return n;
  }
  http::IoResult<void> write_all(std::span<const char> data, http::Duration) override {
    if (auto e = next_op()) return std::unexpected(e);
    peer_->written.append(data.data(), data.size());
    std::string_view sent(data.data(), data.size());
    if (sent.ends_with("\r\n\r\n") && !peer_->replies.empty()) {
      peer_->input.push_back(std::move(peer_->replies.front()));
      peer_->replies.pop_front();
    }
    return {};
  }
  http::IoResult<bool> wait_input(http::Duration) override {
    if (auto e = next_op()) return std::unexpected(e);
    return !peer_->input.empty() || peer_->end_when_drained;
  }
  bool has_buffered_input() const override { return false; }
  bool is_open() const override { return !ended_ && !failed_; }
  bool is_tls() const override { return false; }
  http::Interrupter interrupter() override {
    return [peer = peer_] { peer->interrupted = true; };
  }
  // Scripted replies never block, so there is no wait for a stop to end.
  void watch(std::stop_token) override {}
  std::string describe() const override { return "memory"; }

 private:
  std::error_code next_op() {
    if (peer_->ops++ == peer_->fail_op) {
      failed_ = true;
      return peer_->fail_error;
    }
    return {};
  }
  std::shared_ptr<MemoryPeer> peer_;
  bool ended_ = false;
  bool failed_ = false;
};

// Hands out the scripted connections of each "host:port" in order; records every connect.
class MemoryNetwork {
 public:
  std::shared_ptr<MemoryPeer> add(const std::string& authority, std::string reply) {
    auto peer = std::make_shared<MemoryPeer>();
    peer->input.push_back(std::move(reply));
    std::lock_guard lock(mu_);
    peers_[authority].push_back(peer);
    return peer;
  }
  void add(const std::string& authority, std::shared_ptr<MemoryPeer> peer) {
    std::lock_guard lock(mu_);
    peers_[authority].push_back(std::move(peer));
  }
  int connects() const {
    std::lock_guard lock(mu_);
    return connects_;
  }

  class Step final : public http::Connector {
   public:
    explicit Step(MemoryNetwork& net) : net_(net) {}
    http::Outcome<http::TransportPtr> connect(const http::ConnectDetails& d, http::TransportPtr current) const override {
      if (current) return current;
      std::lock_guard lock(net_.mu_);
      ++net_.connects_;
      auto key = d.target.host + ":" + std::to_string(d.target.port);
      auto& queue = net_.peers_[key];
      if (queue.empty()) {
        return std::unexpected(http::Failure{http::FailureKind::Io, "refused " + key, ECONNREFUSED});
      }
      auto peer = queue.front();
      queue.pop_front();
      return std::make_unique<MemoryTransport>(peer);
    }
    std::string_view name() const override { return "memory"; }

   private:
    MemoryNetwork& net_;
  };

  http::ConnectorChain chain() {
    http::ConnectorChain c;
    c.add(std::make_unique<Step>(*this));
    return c;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<std::shared_ptr<MemoryPeer>>> peers_;
  int connects_ = 0;
};

}  // namespace kvd::test
