#include "http/pool.h"

#include <algorithm>

namespace kvd::http {

void Pool::expire(std::deque<Entry>& out) {
  auto now = Clock::now();
  while (!idle_.empty() && now - idle_.front().since >= idle_timeout_) {
    out.push_back(std::move(idle_.front()));
    idle_.pop_front();
  }
}

TransportPtr Pool::take(const std::string& key) {
  std::deque<Entry> closing;
  while (true) {
    TransportPtr candidate;
    {
      std::lock_guard lock(mu_);
      expire(closing);
      auto it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Entry& e) { return e.key == key; });
      if (it == idle_.rend()) return nullptr;
      candidate = std::move(it->transport);
      idle_.erase(std::next(it).base());
    }
    // Input on an idle connection is the server closing it, or garbage: not reusable.
    if (candidate->is_open()) {
      auto ready = candidate->wait_input(Duration::zero());
      if (ready && !*ready) return candidate;
    }
  }
}

void Pool::give(const std::string& key, TransportPtr transport) {
  std::deque<Entry> closing;
  if (max_idle_ == 0 || max_per_host_ == 0) return;
  // An idle connection belongs to no request: a later stop of the last one must not cut it.
  transport->watch({});
  std::lock_guard lock(mu_);
  expire(closing);
  auto same = std::count_if(idle_.begin(), idle_.end(), [&](const Entry& e) { return e.key == key; });
  if (static_cast<std::size_t>(same) >= max_per_host_) {
    auto oldest = std::find_if(idle_.begin(), idle_.end(), [&](const Entry& e) { return e.key == key; });
    closing.push_back(std::move(*oldest));
    idle_.erase(oldest);
  }
  if (idle_.size() >= max_idle_) {
    closing.push_back(std::move(idle_.front()));
    idle_.pop_front();
  }
  idle_.push_back(Entry{key, std::move(transport), Clock::now()});
}

std::size_t Pool::idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace kvd::http
