#pragma once
// A mutex around an optional value: the one hand-over between a job thread and
// the user-interface thread. Either side locks only to put, copy or take. And the
// ordered work that feeds such hand-overs.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kvd::jobs {

template <class T>
class Slot {
 public:
  void put(T value) {
    std::lock_guard lock(m_);
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard lock(m_);
    return std::exchange(value_, std::nullopt);
  }
  std::optional<T> copy() const {
    std::lock_guard lock(m_);
    return value_;
  }
  bool has_value() const {
    std::lock_guard lock(m_);
    return value_.has_value();
  }

 private:
  mutable std::mutex m_;
  std::optional<T> value_;
};

// A mutex around a list: other threads append, the user-interface thread takes
// the whole list once a frame.
template <class T>
class Mailbox {
 public:
  void push(T value) {
    std::lock_guard lock(m_);
    items_.push_back(std::move(value));
  }
  std::vector<T> take_all() {
    std::lock_guard lock(m_);
    return std::exchange(items_, {});
  }

 private:
  std::mutex m_;
  std::vector<T> items_;
};

// Bodies run one after another in the order given, on one detached thread that
// lives while any is waiting: file work whose last request must win. Owned by a
// shared_ptr, which the thread holds while it runs.
class OrderedWork : public std::enable_shared_from_this<OrderedWork> {
 public:
  // Without a thread to be had, the waiting bodies run here and now.
  void run(std::function<void()> body);

 private:
  void drain();
  std::mutex m_;
  std::deque<std::function<void()>> waiting_;
  bool draining_ = false;
};

}  // namespace kvd::jobs
