#include "base/latest_saver.h"

#include <utility>

namespace kvd {

LatestSaver::LatestSaver() : thread_([this](std::stop_token stop) { run(stop); }) {}

LatestSaver::~LatestSaver() {
  thread_.request_stop();
  thread_.join();
}

void LatestSaver::offer(std::function<void()> save) {
  {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(save);
  }
  changed_.notify_all();
}

void LatestSaver::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !waiting_ && !busy_; });
}

void LatestSaver::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    // A stop still lets the save that waits run: its state is the newest there is.
    changed_.wait(lock, stop, [&] { return static_cast<bool>(waiting_); });
    if (!waiting_) return;
    std::function<void()> save = std::exchange(waiting_, nullptr);
    busy_ = true;
    lock.unlock();
    save();
    save = nullptr;  // what it holds goes before anyone hears it ran
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kvd
