#pragma once
// The update check: on a thread of its own it finds the newest signed manifest,
// and when it names a newer version, stages the release's files in the data
// folder. Each step is published in a status slot that the window reads.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "download/options.h"
#include "gui/update/manifest.h"

namespace kvd::update {

namespace state {
struct Idle {};
struct Checking {};
struct Latest {};
struct Downloading {
  Manifest manifest;
  std::size_t done = 0;  // files handled before the current one
  std::size_t total = 0;
};
struct Ready {
  Manifest manifest;
  std::filesystem::path staging;
};
struct Failed {
  std::string text;
};
}  // namespace state

using UpdateStatus =
    std::variant<state::Idle, state::Checking, state::Latest, state::Downloading, state::Ready, state::Failed>;

// Shared by the user-interface thread and the check thread; each side holds the
// lock only to copy or replace the value.
class StatusSlot {
 public:
  UpdateStatus copy() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void set(UpdateStatus s) {
    std::lock_guard lock(mutex_);
    status_ = std::move(s);
  }
  // Busy (checking or staging): no second check may start. Sets Checking otherwise.
  bool begin_check() {
    std::lock_guard lock(mutex_);
    if (busy(status_)) return false;
    status_ = state::Checking{};
    return true;
  }
  static bool busy(const UpdateStatus& s) {
    return std::holds_alternative<state::Checking>(s) || std::holds_alternative<state::Downloading>(s);
  }

 private:
  mutable std::mutex mutex_;
  UpdateStatus status_;
};

// Replaces the status, then asks the window to draw it.
void set_update_status(StatusSlot& slot, const std::function<void()>& repaint, UpdateStatus status);

// The manifest addresses of a check in order: the first, and the built-in beta
// manifest after it when the beta channel is on and the first is the built-in
// stable one byte for byte.
std::vector<std::string> candidate_addresses(const std::string& first, bool beta_channel);

struct UpdateJob {
  std::shared_ptr<StatusSlot> status;
  std::function<void()> repaint;
  // Set only for an automatic check: it then runs at background priority, waits
  // before its first request, uses one connection per file and lets running
  // downloads finish before each file.
  std::shared_ptr<std::atomic<bool>> jobs_running;
  std::vector<std::string> candidates;
  // The options of a request to each address (a manifest, a release file); none: defaults.
  std::function<DownloadOptions(std::string_view address)> options_for;
  std::filesystem::path data_folder;
  std::chrono::milliseconds start_delay{std::chrono::seconds(15)};
  std::chrono::milliseconds busy_poll{std::chrono::seconds(3)};
};

// The body of the check thread.
void run_update_check(const UpdateJob& job);

}  // namespace kvd::update
