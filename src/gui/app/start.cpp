// Starting and stopping downloads.
#include "gui/app/app.h"
#include <cerrno>

#include "base/text.h"

namespace kvd::app {

std::optional<std::string> normalize_sha256(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  if (t.size() != 64) return std::nullopt;
  std::string out;
  for (char c : t) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
    out += ascii_lower(c);
  }
  return out;
}

DownloadOptions App::download_options(const store::Item& row) {
  DownloadOptions options = job_config(row.url, row.headers);
  options.sha256 = normalize_sha256(row.sha256);
  options.mirrors = row.mirrors;
  options.relinked = row.relinked;
  if (row.limit_kbs != 0) options.speed_limit = row.limit_kbs > UINT64_MAX / 1024 ? UINT64_MAX : row.limit_kbs * 1024;
  return options;
}

namespace {

// Whether a request may need a stored password: a login, the proxy's, or the one of
// the proxy script's address or of a site rule's referrer while it is still sealed.
bool has_stored_password(const store::Settings& s) {
  if (!s.proxy_pass.empty() || !s.proxy_pac_sealed.empty()) return true;
  for (const auto& login : s.logins)
    if (!login.pass.empty()) return true;
  for (const auto& rule : s.site_rules)
    if (!rule.referer_sealed.empty()) return true;
  return false;
}

}  // namespace

void App::start_download(std::uint64_t id) {
  if (running.contains(id)) return;
  store::Item* row = find(id);
  if (!row) return;
  // Without the box a login, or the row's own password and cookie, would go out
  // empty: the start waits for it.
  if (secrets_pending() && (has_stored_password(settings) || !row->sealed.empty())) {
    key_waiters_.insert(id);
    return;
  }
  DownloadOptions options = download_options(*row);
  row = find(id);
  if (!row || row->status == store::ItemStatus::Done) return;
  // A replaced row's job still holds the file (its lock, its .part): this one
  // starts once that job has ended and its work files are gone.
  if (removal_holds(row->dest)) {
    row->status = store::ItemStatus::Queued;
    starts_after_removal.insert(id);
    dirty = true;
    return;
  }
  if (settings.quota_on &&
      quota.used(store::minute_at(static_cast<std::time_t>(clock().unix_seconds())), settings.quota_hours,
                 store::quota_limit_bytes(settings.quota_mb))) {
    row->status = store::ItemStatus::Queued;
    if (!row->in_queue) quota.held_ids.insert(id);
    dirty = true;
    return;
  }
  row->status = store::ItemStatus::Downloading;
  row->verified = false;
  row->error.clear();
  row->last_try = last_try_text(clock().local());
  dirty = true;
  // A file the next start finds whole beside a row saved as downloading is this job's.
  save_by_next_tick();

  RunningJob job;
  // Until the engine has read the resume file the row keeps what it had: a stop
  // in between (the probe, the exit) must not store 0 for a file half on disk.
  if (!row->zip_entry) job.shares.progress->downloaded.store(row->done);
  jobs::DownloadJob work{row->url, row->dest, std::move(options), job.shares, {}, row->zip_entry};
  if (!row->zip_entry) {
    auto listed = std::make_shared<std::vector<std::filesystem::path>>();
    listed->reserve(downloads.size());
    for (const auto& item : downloads)
      if (item.id != id) listed->push_back(item.dest);
    work.naming = {id, std::move(listed), reservations_};
  }
  auto live = live_jobs_;
  auto files = file_jobs_;
  live->enter();
  files->enter();
  bool zip = row->zip_entry.has_value();
  bool started = env_.start_thread([work = std::move(work), live, files, zip]() mutable {
    if (zip)
      jobs::run_zip_entry_job(std::move(work));
    else
      jobs::run_download_job(std::move(work));
    files->leave();
    live->leave();
  });
  if (!started) {
    // No thread, no job: the row must not claim to be downloading.
    files->leave();
    live->leave();
    row->status = store::ItemStatus::Error;
    row->error = Error::keyed("err.file", {os_error_text(EAGAIN)}).fmt();
    return;
  }
  running.emplace(id, std::move(job));
}

namespace {

// How much a reason to stop weighs against another.
int weight(Control why) {
  switch (why) {
    case Control::UserStop: return 2;
    case Control::Requeue: return 1;
    case Control::Restart: return 0;
  }
  return 0;
}

}  // namespace

bool RunningJob::ask_stop(Control why) {
  Progress& progress = *shares.progress;
  if (!progress.stopped() || weight(why) > weight(control)) control = why;
  progress.stop.store(true);
  return control == why;
}

void App::drop_put_off_start(std::uint64_t id) {
  key_waiters_.erase(id);
  starts_after_removal.erase(id);
}

void App::end_network_wait(std::uint64_t id, store::ItemStatus status) {
  auto wait = std::find_if(net_waits.begin(), net_waits.end(), [&](const NetWaitEntry& w) { return w.id == id; });
  if (wait == net_waits.end()) return;
  store::Item* row = find(id);
  if (row && !running.contains(id) && row->status == store::ItemStatus::Error) {
    row->status = status;
    row->error = wait->error;
  }
  net_waits.erase(wait);
  dirty = true;
}

void App::stop_download(std::uint64_t id) {
  // The user stopped it: a wait for the network ends here, not in an hour.
  end_network_wait(id, store::ItemStatus::Stopped);
  // A start put off for the key or for a removed row's job never comes.
  drop_put_off_start(id);
  if (auto it = running.find(id); it != running.end()) {
    it->second.ask_stop(Control::UserStop);
    dirty = true;
    return;
  }
  if (store::Item* row = find(id); row && row->status == store::ItemStatus::Queued)
    row->status = store::ItemStatus::Stopped;
  dirty = true;
}

void App::stop_all() {
  // No queue keeps starting downloads; waiting ones stay Queued.
  running_queues.clear();
  std::vector<std::uint64_t> ids(key_waiters_.begin(), key_waiters_.end());
  ids.insert(ids.end(), starts_after_removal.begin(), starts_after_removal.end());
  for (const auto& [id, job] : running) ids.push_back(id);
  for (const auto& wait : net_waits) ids.push_back(wait.id);
  for (auto id : ids) stop_download(id);
}

}  // namespace kvd::app
