#include "gui/app/saver.h"

namespace kvd::app {

bool save_lists(const std::filesystem::path& folder, const std::vector<store::Item>& items,
                const store::Quota& quota) {
  bool list = store::save_downloads(folder, items);
  bool counters = store::save_quota(folder, quota);
  return list && counters;
}

BackgroundSaver::BackgroundSaver(std::filesystem::path folder)
    : folder_(std::move(folder)), thread_([this] { run(); }) {}

BackgroundSaver::~BackgroundSaver() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void BackgroundSaver::request(SaveRequest r) {
  {
    std::lock_guard lock(m_);
    waiting_ = std::move(r);
  }
  cv_.notify_all();
}

std::optional<bool> BackgroundSaver::take_outcome() {
  std::lock_guard lock(m_);
  return std::exchange(outcome_, std::nullopt);
}

void BackgroundSaver::flush() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return !waiting_ && !busy_; });
}

void BackgroundSaver::run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return waiting_ || quit_; });
    if (!waiting_) return;
    SaveRequest r = std::move(*waiting_);
    waiting_.reset();
    busy_ = true;
    lock.unlock();
    bool ok = save_lists(folder_, r.downloads, r.quota);
    lock.lock();
    busy_ = false;
    outcome_ = outcome_.value_or(true) && ok;
    cv_.notify_all();
  }
}

}  // namespace kvd::app
