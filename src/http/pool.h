#pragma once
// Kept-alive connections of one client, keyed by scheme, host and port.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "http/transport.h"

namespace kvd::http {

class Pool {
 public:
  Pool(std::size_t max_idle, std::size_t max_per_host, Duration idle_timeout)
      : max_idle_(max_idle), max_per_host_(max_per_host), idle_timeout_(idle_timeout) {}

  // The newest idle connection for `key` that is still usable, or null.
  TransportPtr take(const std::string& key);
  // Keeps a connection whose last response was read to its end.
  void give(const std::string& key, TransportPtr transport);
  std::size_t idle() const;

 private:
  struct Entry {
    std::string key;
    TransportPtr transport;
    Clock::time_point since;
  };
  // Moves expired entries into `out`; they are closed outside the lock.
  void expire(std::deque<Entry>& out);

  std::size_t max_idle_;
  std::size_t max_per_host_;
  Duration idle_timeout_;
  mutable std::mutex mu_;
  std::deque<Entry> idle_;  // oldest first
};

}  // namespace kvd::http
