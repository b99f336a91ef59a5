// The automatic rescan of grab projects: asked for in the scheduler's minute, started
// and its outcome taken in the tick; new links become queued downloads and the queue
// starts. grab_projects.json is read and written on the saver's thread only.
#include <unordered_set>

#include "base/text.h"
#include "gui/app/app.h"
#include "gui/crawl/rescan.h"
#include "gui/grabber/addresses.h"
#include "gui/i18n/i18n.h"
#include "gui/jobs/names.h"
#include "gui/store/grab.h"

namespace kvd::app {

void App::launch_auto_grab() {
  // A start address's password is read with the key: without it the scan would go without it.
  if (auto_grab || secrets_pending()) return;
  auto pick = std::make_shared<jobs::Slot<std::optional<store::GrabProject>>>();
  const std::uint64_t now = clock().unix_seconds();
  // In order with the batch window's edits of the same file, so neither loses the other's change.
  edit_grab_projects(
      [pick, now](std::vector<store::GrabProject>& projects) {
        const store::GrabProject* due = store::due_grab_project(projects, now);
        if (!due) {
          pick->put(std::nullopt);
          return false;
        }
        store::GrabProject& project = projects[static_cast<std::size_t>(due - projects.data())];
        // Moved on before the scan: a failing scan waits a whole interval too.
        project.last_scan = now;
        pick->put(project);
        return true;
      },
      nullptr);
  auto_grab = AutoGrabRun{std::move(pick), {}, nullptr};
}

// The picked project's scan, on a thread of its own.
void App::start_auto_grab() {
  auto picked = auto_grab->pick->take();
  if (!picked) return;  // the saver has not come to it yet
  if (!*picked) {
    auto_grab.reset();
    return;
  }
  store::GrabProject& project = **picked;
  auto slot = std::make_shared<crawl::ScanSlot>();
  std::string name = project.name;
  crawl::RescanRequest request{std::move(project), crawl::capture_types(settings.capture_exts)};
  bool started = env_.start_thread(
      [request = std::move(request), options = job_config_for_threads(), repaint = repaint_from_thread(), slot] {
        crawl::auto_rescan_thread(request, options, repaint, slot);
      });
  if (!started) {
    auto_grab.reset();
    return;
  }
  auto_grab->name = std::move(name);
  auto_grab->slot = std::move(slot);
}

void App::collect_auto_grab(double frame_now) {
  if (!auto_grab) return;
  if (!auto_grab->slot) {
    start_auto_grab();
    return;
  }
  auto outcome = auto_grab->slot->take();
  if (!outcome) return;
  const std::string name = std::move(auto_grab->name);
  auto_grab.reset();
  if (!*outcome) {
    toasts.push_back({std::nullopt, tr_with_display("bulk.auto_failed", name), outcome->error().fmt(), frame_now, 9, false});
    return;
  }
  std::unordered_set<std::string_view> listed;
  for (const auto& row : downloads) listed.insert(row.url);
  std::vector<std::string> links;
  for (auto& link : **outcome)
    if (!listed.contains(link)) links.push_back(std::move(link));
  listed.clear();

  std::vector<NewDownload> batch;
  batch.reserve(links.size());
  for (const auto& link : links) {
    // safe_file_name gives "indirme" for an empty name.
    std::string file = jobs::safe_file_name(grabber::file_name_from_url(link));
    auto folder = destination_folder(link, file);
    batch.push_back({link, std::move(folder), std::move(file)});
  }
  const std::vector<std::uint64_t> ids = add_downloads(std::move(batch), false);
  // Only what reached the list is seen: links refused for their folder come again.
  std::vector<std::string> added;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != 0) added.push_back(std::move(links[i]));
  // A project deleted or renamed meanwhile keeps no seen list; the links are still added.
  edit_grab_projects(
      [name, added](std::vector<store::GrabProject>& list) { return store::remember_seen_of(list, name, added); },
      nullptr);
  if (added.empty()) return;
  start_queue(shown_queue());
  std::string text = fill_placeholders(tr("bulk.auto_found"), {{"{0}", name}, {"{1}", std::to_string(added.size())}});
  toasts.push_back({std::nullopt, std::move(text), tr("status.queue_running"), frame_now, 9, true});
}

}  // namespace kvd::app
