#pragma once
// A transport over two strings: what the peer will send, and what we wrote. An
// optional responder sees each write and may queue the peer's answer.
#include <functional>
#include <string>

#include "http/transport.h"

namespace kvd::vekil {

class MemoryTransport final : public http::Transport {
 public:
  explicit MemoryTransport(std::string input = {}) : input_(std::move(input)) {}
  std::function<std::string(std::string_view written)> responder;

  http::IoResult<std::size_t> read(std::span<char> buf, http::Duration) override {
    std::size_t n = std::min(buf.size(), input_.size() - pos_);
    std::copy_n(input_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  http::IoResult<void> write_all(std::span<const char> data, http::Duration) override {
    std::string_view w(data.data(), data.size());
    written_.append(w);
    writes_.emplace_back(w);
    if (responder) input_ += responder(w);
    return {};
  }
  http::IoResult<bool> wait_input(http::Duration) override {
    ++waits_;
    return true;
  }
  bool has_buffered_input() const override { return buffered_; }
  bool is_open() const override { return true; }
  bool is_tls() const override { return false; }
  http::Interrupter interrupter() override { return [] {}; }
  void watch(std::stop_token) override {}
  std::string describe() const override { return "memory"; }

  const std::string& written() const { return written_; }
  const std::vector<std::string>& writes() const { return writes_; }
  std::string unread() const { return input_.substr(pos_); }
  int waits() const { return waits_; }
  bool buffered_ = false;

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::string written_;
  std::vector<std::string> writes_;
  int waits_ = 0;
};

}  // namespace kvd::vekil
