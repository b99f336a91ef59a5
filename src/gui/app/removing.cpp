// Removing downloads; files of a running job are deleted once the job has ended.
#include <system_error>

#include "gui/app/app.h"
#include "base/files.h"
#include "engine/runner.h"

namespace kvd::app {

namespace {

// Returns the paths that could not be removed. One that is already gone counts as deleted, so
// callers can pass every possible name without checking first.
std::vector<std::string> delete_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> failed;
  for (const auto& p : paths) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) failed.push_back(p.string());
  }
  return failed;
}

}  // namespace

// A stream's working files too: its tracks, its merge and their records.
std::vector<std::string> delete_partial_files(const std::filesystem::path& dest) {
  std::vector<std::filesystem::path> files = work_files(dest);
  files.insert(files.begin(), dest);
  return delete_files(files);
}

std::vector<std::string> delete_work_files(const std::filesystem::path& dest) { return delete_files(work_files(dest)); }

void App::remove_downloads(std::span<const std::uint64_t> ids, bool delete_files) {
  for (std::uint64_t id : ids) {
    auto row = std::find_if(downloads.begin(), downloads.end(), [&](const store::Item& i) { return i.id == id; });
    if (row == downloads.end()) continue;
    // Moved out before the erase, which invalidates `row`; the destination and status are still
    // needed below.
    store::Item item = std::move(*row);
    downloads.erase(row);
    drop_put_off_start(id);
    if (auto job = running.find(id); job != running.end()) {
      job->second.shares.progress->stop.store(true);
      // The job moves out of `running` but its files stay untouched until poll_pending_removals
      // sees its result, since it may still be writing them.
      pending_removals.push_back({std::move(job->second), item.dest, delete_files});
      running.erase(job);
      reservations_->release(id);
    } else if (delete_files) {
      delete_after_save(item.dest);
    } else if (item.status != store::ItemStatus::Done) {
      // With no job and no deletion asked for, an unfinished row loses its working files at once,
      // while whatever lies at the destination itself stays.
      for (auto& p : delete_work_files(item.dest)) delete_failures.push_back(std::move(p));
    }
    displayed_progress.erase(id);
  }
  std::erase_if(selection, [&](std::uint64_t s) { return std::find(ids.begin(), ids.end(), s) != ids.end(); });
  dirty = true;
  save_by_next_tick();
}

// Runs once the removed job has ended. That job already left `running`, so a match there is
// another download now using the same destination, and its files must not be touched.
void App::delete_removed_files(const PendingRemoval& r) {
  const std::string key = jobs::path_key(r.dest);
  for (const auto& [id, job] : running)
    if (const store::Item* row = find(id); row && jobs::path_key(row->dest) == key) return;
  // A finished file stays unless its deletion was asked for.
  if (r.delete_files) {
    delete_after_save(r.dest);
    return;
  }
  for (auto& p : delete_work_files(r.dest)) delete_failures.push_back(std::move(p));
}

void App::delete_after_save(const std::filesystem::path& dest) {
  deletes_to_hand.push_back(dest);
  // One key per request, duplicates included: a path asked for twice holds back starts until
  // take_deletions has seen it done twice.
  deletes_waiting.push_back(jobs::path_key(dest));
  save_by_next_tick();
}

void App::take_deletions() {
  if (!saver_) return;
  Deletions deleted = saver_->take_deletions();
  for (auto& p : deleted.failed) delete_failures.push_back(std::move(p));
  if (deleted.done.empty()) return;
  for (const auto& dest : deleted.done) {
    auto key = std::find(deletes_waiting.begin(), deletes_waiting.end(), jobs::path_key(dest));
    if (key != deletes_waiting.end()) deletes_waiting.erase(key);
  }
  start_after_removals();
}

bool App::removal_holds(const std::filesystem::path& dest) const {
  const std::string key = jobs::path_key(dest);
  return std::find(deletes_waiting.begin(), deletes_waiting.end(), key) != deletes_waiting.end() ||
         std::any_of(pending_removals.begin(), pending_removals.end(),
                     [&](const PendingRemoval& r) { return jobs::path_key(r.dest) == key; });
}

void App::poll_pending_removals() {
  // Starts are retried only after the erase, because removal_holds still finds an entry while it
  // is in `pending_removals`.
  const bool reaped = std::erase_if(pending_removals, [&](PendingRemoval& r) {
    if (!jobs::take_job_result(*r.job.shares.result)) return false;
    delete_removed_files(r);
    return true;
  }) > 0;
  if (reaped) start_after_removals();
}

void App::start_after_removals() {
  // Goes over a copy, since the loop erases from the set. An id whose destination is still held
  // stays for a later call; one whose row is gone is dropped without a start.
  for (auto id : std::vector(starts_after_removal.begin(), starts_after_removal.end())) {
    const store::Item* row = find(id);
    if (row && removal_holds(row->dest)) continue;
    starts_after_removal.erase(id);
    if (row) start_download(id);
  }
}

}  // namespace kvd::app
