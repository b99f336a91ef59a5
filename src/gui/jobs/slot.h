#pragma once
// A mutex around an optional value: the one hand-over between a job thread and
// the user-interface thread. Either side locks only to put, copy or take.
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

}  // namespace kvd::jobs
