// Keeping finished downloads in step with their server copy: a probe at a fixed
// interval compares the server's size and entity tag with the downloaded copy's,
// and a changed copy is downloaded again.
#include <algorithm>
#include <limits>

#include "engine/probe.h"
#include "gui/app/app.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {

namespace {

constexpr std::size_t MAX_CHECKS = 4;

bool sync_due(const store::Item& row, const std::set<std::uint64_t>& in_flight,
              const std::map<std::uint64_t, RunningJob>& running, std::uint64_t now, std::uint64_t interval) {
  if (!row.sync || row.status != store::ItemStatus::Done) return false;
  if (running.contains(row.id) || in_flight.contains(row.id)) return false;
  const std::uint64_t since = now > row.last_sync ? now - row.last_sync : 0;
  return since >= interval;
}

}  // namespace

std::string server_stamp(const ProbeInfo& p) {
  if (!p.size && !p.etag) return "";
  return (p.size ? std::to_string(*p.size) : std::string()) + "|" + p.etag.value_or("");
}

std::uint64_t sync_interval(std::uint64_t sync_minutes) {
  return sync_minutes == 0 ? 60 : std::min<std::uint64_t>(sync_minutes, 43200) * 60;
}

void App::start_sync_checks() {
  const std::uint64_t now = clock().unix_seconds();
  if (now == last_sync_pass) return;
  last_sync_pass = now;
  if (sync_in_flight.size() >= MAX_CHECKS) return;
  const std::uint64_t interval = sync_interval(settings.sync_minutes);
  // An unchanged list has nothing due before the first time found in it.
  if (sync_walk.revision == downloads.revision() && sync_walk.interval == interval && now < sync_walk.first_due) return;
  std::vector<std::uint64_t> due;
  constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t first_due = never;
  for (const auto& row : downloads.all()) {
    if (due.size() + sync_in_flight.size() >= MAX_CHECKS) {
      first_due = 0;  // not walked to the end
      break;
    }
    if (row.sync && row.status == store::ItemStatus::Done)
      first_due = std::min(first_due, row.last_sync > never - interval ? never : row.last_sync + interval);
    if (sync_due(row, sync_in_flight, running, now, interval)) due.push_back(row.id);
  }
  sync_walk = {downloads.revision(), interval, first_due};
  for (std::uint64_t id : due) {
    const store::Item* row = find(id);
    if (!row) continue;
    sync_in_flight.insert(id);
    // The same proxy, login, agent and headers as the download itself.
    DownloadOptions options = job_config(row->url, row->headers);
    auto results = sync_results;
    auto live = live_jobs_;
    live->enter();
    bool started = env_.start_thread([options = std::move(options), url = row->url, id, results,
                                      repaint = repaint_from_thread(), live] {
      auto probe = probe_url(url, options);
      if (probe)
        results->push({id, true, server_stamp(*probe)});
      else
        results->push({id, false, probe.error().fmt()});
      repaint();
      live->leave();
    });
    if (!started) {
      // No thread: the check counts as failed and comes again one interval later.
      live->leave();
      results->push({id, false, ""});
    }
  }
}

void App::take_sync_results() {
  auto results = sync_results->take_all();
  if (results.empty()) return;
  const std::uint64_t now = clock().unix_seconds();
  for (auto& r : results) {
    sync_in_flight.erase(r.id);
    store::Item* row = find(r.id);
    if (!row) continue;
    row->last_sync = now;
    if (!r.ok) continue;
    dirty = true;
    // An empty stamp (neither size nor entity tag) never triggers a new download.
    if (r.text.empty() || r.text == row->stamp) continue;
    if (row->stamp.empty()) {
      row->stamp = r.text;  // the first check only records it
      continue;
    }
    // Started again meanwhile: the next check compares again.
    if (row->status != store::ItemStatus::Done || running.contains(r.id)) continue;
    row->status = store::ItemStatus::Stopped;
    row->done = 0;
    row->stamp.clear();
    (void)delete_work_files(row->dest);
    displayed_progress.erase(r.id);
    const std::string name = row->dest.filename().string();
    start_download(r.id);
    toasts.push_back({r.id, tr("sync.changed"), name, clock().frame_seconds(), 9, true});
  }
}

}  // namespace kvd::app
