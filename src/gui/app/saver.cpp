/*
 * Disk writes for the lists, the settings and the grab projects run here on one thread, fed
 * through slots that one mutex guards. The request calls fill a slot and notify; run() empties
 * every slot in one go, unlocks for the disk work, then locks again to merge the results. The take
 * calls hand those results over and reset them. One condition variable serves both directions: it
 * wakes run() for new work and flush() when a round ends.
 */
#include "gui/app/saver.h"

#include <utility>

#include "gui/app/app.h"

namespace kvd::app {

bool save_lists(const std::filesystem::path& folder, SaveRequest lists) {
  // Each result goes into its own variable so that a failed list does not skip the counters, as a
  // direct && would.
  bool list = store::save_downloads(folder, std::move(lists.downloads), lists.secrets ? &*lists.secrets : nullptr);
  bool counters = store::save_quota(folder, lists.quota);
  return list && counters;
}

// The thread may enter run() at once, so thread_ is declared last, after every member that run()
// uses.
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
    // Waiting deletions [A] and a new request with [B] give [A, B]: the older list is dropped, its
    // deletions are not.
    if (waiting_) {
      auto& kept = waiting_->then_delete;
      r.then_delete.insert(r.then_delete.begin(), kept.begin(), kept.end());
    }
    waiting_ = std::move(r);
  }
  cv_.notify_all();
}

void BackgroundSaver::request_settings(store::Settings s, const store::SecretBox* secrets) {
  {
    std::lock_guard lock(m_);
    // The first box given is copied and kept; later calls do not replace it.
    if (secrets && !settings_secrets_) settings_secrets_ = *secrets;
    waiting_settings_ = std::move(s);
  }
  cv_.notify_all();
}

void BackgroundSaver::request_grab_edit(GrabEdit edit,
                                        std::shared_ptr<jobs::Slot<std::vector<store::GrabProject>>> result,
                                        const store::SecretBox* secrets) {
  {
    std::lock_guard lock(m_);
    if (secrets && !grab_secrets_) grab_secrets_ = *secrets;
    grab_edits_.emplace_back(std::move(edit), std::move(result));
  }
  cv_.notify_all();
}

std::optional<bool> BackgroundSaver::take_outcome() {
  std::lock_guard lock(m_);
  return std::exchange(outcome_, std::nullopt);
}

std::optional<bool> BackgroundSaver::take_settings_outcome() {
  std::lock_guard lock(m_);
  return std::exchange(settings_outcome_, std::nullopt);
}

Deletions BackgroundSaver::take_deletions() {
  std::lock_guard lock(m_);
  return std::exchange(deletions_, {});
}

std::vector<std::filesystem::path> BackgroundSaver::take_undone_deletions() {
  std::lock_guard lock(m_);
  return std::exchange(undone_, {});
}

void BackgroundSaver::flush() {
  std::unique_lock lock(m_);
  // busy_ is needed because run() empties the slots before it writes.
  cv_.wait(lock, [&] { return !waiting_ && !waiting_settings_ && grab_edits_.empty() && !busy_; });
}

void BackgroundSaver::run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return waiting_ || waiting_settings_ || !grab_edits_.empty() || quit_; });
    // Reached with nothing waiting only on quit, so work asked for earlier is still written.
    if (!waiting_ && !waiting_settings_ && grab_edits_.empty()) return;
    std::optional<SaveRequest> lists = std::exchange(waiting_, std::nullopt);
    std::vector<std::filesystem::path> to_delete;
    if (lists) {
      // Taken only along with a list, since only a written list lets these files go.
      to_delete = std::exchange(undone_, {});
      to_delete.insert(to_delete.end(), lists->then_delete.begin(), lists->then_delete.end());
    }
    std::optional<store::Settings> settings = std::exchange(waiting_settings_, std::nullopt);
    // Copied under the lock, as a request may set the member during the write.
    const auto settings_secrets = settings ? settings_secrets_ : std::nullopt;
    auto edits = std::exchange(grab_edits_, {});
    const auto grab_secrets = edits.empty() ? std::nullopt : grab_secrets_;
    const store::SecretBox* box = grab_secrets ? &*grab_secrets : nullptr;
    busy_ = true;
    lock.unlock();
    bool ok = !lists || save_lists(folder_, std::move(*lists));
    Deletions deleted;
    // A list not written would bring the rows back: their files wait for one that is.
    if (ok)
      for (auto& dest : to_delete) {
        for (auto& p : delete_partial_files(dest)) deleted.failed.push_back(std::move(p));
        deleted.done.push_back(std::move(dest));
      }
    const bool settings_ok =
        !settings || store::save_settings(folder_, *settings, settings_secrets ? &*settings_secrets : nullptr);
    for (auto& [edit, result] : edits) {
      auto projects = unsaved_grab_ ? *unsaved_grab_ : store::load_grab_projects(folder_);
      // Kept from before the key was there too: opened once it is.
      if (box) store::open_sealed_projects(projects, *box);
      // With no edit, or one returning false, nothing is written, yet the result still gets the
      // list.
      if (edit && edit(projects)) {
        if (store::save_grab_projects(folder_, projects, box))
          unsaved_grab_.reset();
        else
          unsaved_grab_ = projects;  // a rescan moved on stays moved on
      }
      if (result) result->put(std::move(projects));
    }
    lock.lock();
    busy_ = false;
    // A failure sticks until taken: false followed by a good save stays false.
    if (lists) outcome_ = outcome_.value_or(true) && ok;
    // The loop above was skipped, so the paths are still whole here.
    if (!ok) undone_.insert(undone_.begin(), to_delete.begin(), to_delete.end());
    deletions_.done.insert(deletions_.done.end(), deleted.done.begin(), deleted.done.end());
    deletions_.failed.insert(deletions_.failed.end(), deleted.failed.begin(), deleted.failed.end());
    if (settings) settings_outcome_ = settings_outcome_.value_or(true) && settings_ok;
    cv_.notify_all();
  }
}

}  // namespace kvd::app
