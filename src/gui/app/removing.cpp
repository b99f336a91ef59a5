// Removing downloads; files of a running job are deleted once the job has ended.
#include <system_error>

#include "gui/app/app.h"
#include "base/files.h"

namespace kvd::app {

namespace {

std::vector<std::string> delete_files(std::initializer_list<std::filesystem::path> paths) {
  std::vector<std::string> failed;
  for (const auto& p : paths) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) failed.push_back(p.string());
  }
  return failed;
}

}  // namespace

std::vector<std::string> delete_partial_files(const std::filesystem::path& dest) {
  return delete_files({dest, path_with_suffix(dest, ".part"), path_with_suffix(dest, ".part.kvd")});
}

std::vector<std::string> delete_work_files(const std::filesystem::path& dest) {
  return delete_files({path_with_suffix(dest, ".part"), path_with_suffix(dest, ".part.kvd")});
}

void App::remove_downloads(std::span<const std::uint64_t> ids, bool delete_files) {
  for (std::uint64_t id : ids) {
    auto row = std::find_if(downloads.begin(), downloads.end(), [&](const store::Item& i) { return i.id == id; });
    if (row == downloads.end()) continue;
    store::Item item = std::move(*row);
    downloads.erase(row);
    if (auto job = running.find(id); job != running.end()) {
      job->second.shares.progress->stop.store(true);
      pending_removals.push_back({std::move(job->second), delete_files ? std::optional(item.dest) : std::nullopt});
      running.erase(job);
      reservations_->release(id);
    } else if (delete_files) {
      for (auto& p : delete_partial_files(item.dest)) delete_failures.push_back(std::move(p));
    } else if (item.status != store::ItemStatus::Done) {
      std::error_code ignored;
      std::filesystem::remove(path_with_suffix(item.dest, ".part"), ignored);
      std::filesystem::remove(path_with_suffix(item.dest, ".part.kvd"), ignored);
    }
    displayed_progress.erase(id);
  }
  std::erase_if(selection, [&](std::uint64_t s) { return std::find(ids.begin(), ids.end(), s) != ids.end(); });
  dirty = true;
}

void App::poll_pending_removals() {
  std::erase_if(pending_removals, [&](PendingRemoval& r) {
    if (!jobs::take_job_result(*r.job.shares.result)) return false;
    if (r.delete_path)
      for (auto& p : delete_partial_files(*r.delete_path)) delete_failures.push_back(std::move(p));
    return true;
  });
}

}  // namespace kvd::app
