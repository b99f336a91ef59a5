// Start-up and shut-down of the application object.
#include "gui/app/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "dash/engine.h"
#include "gui/app/leftovers.h"
#include "gui/i18n/i18n.h"
#include "hls/engine.h"
#include "gui/store/categories.h"
#include "gui/store/data_file.h"
#include "gui/store/rules.h"
#include "gui/store/web.h"
#include "base/program.h"
#include "base/text.h"
#include "base/version.h"

namespace kvd::app {

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::uint64_t SystemClock::unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

LocalTime SystemClock::local() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_wday, tm.tm_sec};
}

double SystemClock::frame_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// The desktop the core's threads wake, cut off when the App goes.
struct App::RepaintLink {
  std::mutex mutex;
  Desktop* desktop = nullptr;
};

App::App(AppEnv env) : env_(std::move(env)) {
  program_file_ = env_.program_file ? *env_.program_file : program_path().value_or(std::filesystem::path());
  if (!env_.desktop) env_.desktop = &null_desktop_;
  if (!env_.start_thread) env_.start_thread = jobs::start_detached_thread;
  repaint_link_ = std::make_shared<RepaintLink>();
  repaint_link_->desktop = env_.desktop;
}

App::~App() {
  {
    // A repaint running now ends before the App does; later ones do nothing.
    std::lock_guard lock(repaint_link_->mutex);
    repaint_link_->desktop = nullptr;
  }
  resume_cache.stop_waking();  // the desktop it wakes may be gone before the cache
  saver_.reset();  // finishes a save in flight
  server_.reset();
}

std::unique_ptr<App> App::create(AppEnv env) {
  static const bool engines = [] {
    hls::register_engine();
    dash::register_engine();
    return true;
  }();
  (void)engines;
  std::unique_ptr<App> app(new App(std::move(env)));
  app->load();
  app->handle_command_line();
  return app;
}

std::uint64_t App::take_id() {
  // Ids are never handed out twice, also past a stored id at the top of the range.
  while (next_id == 0 || std::ranges::binary_search(ids_in_use_, next_id)) ++next_id;
  std::uint64_t id = next_id++;
  ids_in_use_.insert(std::ranges::upper_bound(ids_in_use_, id), id);
  return id;
}

void App::load() {
  const auto& folder = env_.data_folder;
  settings = store::load_settings(folder);
  settings_unsealed_ = store::settings_unsealed(folder, settings);
  start_key_fetch();
  store::CategoryTable table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = settings.cat_exts[i];
  store::set_category_table(table);
  set_language(settings.lang);
  install_error_translator();

  if (env_.read_downloads) {
    downloads = env_.read_downloads();
  } else {
    downloads = store::load_downloads(folder);
    store::read_resume_progress(downloads.edit());
  }
  list_unsealed_ = store::downloads_unsealed(folder, downloads.all());
  if (const store::SecretBox* box = secret_box()) {
    store::open_sealed_rows(downloads.edit(), *box);
    store::open_sealed_settings(settings, *box);
  }
  const bool finished_unsaid = finish_rows_left_whole(downloads.edit()) > 0;
  next_id = store::settle_loaded_rows(downloads.edit(), settings.queues);
  // A list edited by hand may repeat an id: later rows get fresh ones.
  std::unordered_set<std::uint64_t> seen;
  std::vector<store::Item*> repeated;
  for (auto& item : downloads)
    if (!seen.insert(item.id).second) repeated.push_back(&item);
  ids_in_use_.assign(seen.begin(), seen.end());
  std::ranges::sort(ids_in_use_);
  for (store::Item* item : repeated) item->id = take_id();
  dirty = !repeated.empty();
  // A list read in part is kept aside by the save that writes the rows that did read.
  save_at_once = store::kept_at_next_save(folder, store::kDownloadsFile) || finished_unsaid;

  quota = store::load_quota(folder);
  clipboard_seq = desktop().clipboard_sequence();
  for (const auto& a : env_.args)
    if (a == "--arka") start_hidden = true;
  last_save = clock().monotonic();
  start_hidden_until = last_save + std::chrono::seconds(10);
  effective_limit_kbs = limit_from_rules();
  last_net_pass = clock().unix_seconds();
  note_update_done();
  sweep_leftovers();
  saver_ = std::make_unique<BackgroundSaver>(folder);
  start_vpn_list();
  start_automatic_update_check();
  if (settings.tray_icon) start_tray();
  crash_startup();
  open_control_channel();
}

std::function<void()> App::repaint_from_thread() const {
  return [link = repaint_link_] {
    std::lock_guard lock(link->mutex);
    if (link->desktop) link->desktop->repaint();
  };
}

void App::open_control_channel() {
  if (!env_.control_channel) return;
  inbox->repaint = repaint_from_thread();
  server_ = ControlServer::start(inbox, env_.data_folder);
}

void App::handle_command_line() {
  const auto& args = env_.args;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != "--indir" || !store::is_url(args[i + 1])) continue;
    const std::string& url = args[i + 1];
    std::string_view path = url;
    path = path.substr(0, path.find_first_of("?#"));
    std::string name = jobs::safe_file_name(path.substr(path.rfind('/') + 1));
    add_download(url, destination_folder(url, name), name, "", std::nullopt, true, {}, "", {});
  }
}

const store::Item* App::find(std::uint64_t id) const {
  for (const auto& item : downloads)
    if (item.id == id) return &item;
  return nullptr;
}

store::Item* App::find(std::uint64_t id) {
  const store::Item* row = std::as_const(*this).find(id);
  return row ? &downloads[static_cast<std::size_t>(row - downloads.all().data())] : nullptr;
}

SaveRequest App::lists_to_save() {
  const store::SecretBox* box = secret_box();
  return {downloads, quota, box ? std::optional(*box) : std::nullopt, {}};
}

void App::flush_saves() {
  if (saver_) saver_->flush();
}

void App::save_settings() {
  if (saver_) saver_->request_settings(settings, secret_box());
}

std::optional<bool> App::take_settings_outcome() {
  return saver_ ? saver_->take_settings_outcome() : std::nullopt;
}

void App::edit_grab_projects(std::function<bool(std::vector<store::GrabProject>&)> edit,
                             std::shared_ptr<jobs::Slot<std::vector<store::GrabProject>>> result) {
  if (saver_) saver_->request_grab_edit(std::move(edit), std::move(result), secret_box());
}

std::vector<std::string> App::on_exit() {
  if (exited_) return {};
  exited_ = true;
  for (auto& [id, job] : running) job.shares.progress->stop.store(true);
  for (auto& removal : pending_removals) removal.job.shares.progress->stop.store(true);
  after_download_stop_.request_stop();
  // Bounded: a job that does not react is left behind, and the process ends without it.
  file_jobs_->wait_idle(std::chrono::seconds(3));
  // A choice the user confirmed while its names were being chosen is kept with the list.
  for (auto& batch : named_batches_->take_all()) {
    settle_names(batch);
    add_named_rows(std::move(batch.rows), batch.queue, false);
  }
  for (auto& [id, job] : running) {
    store::Item* row = find(id);
    if (!row) continue;
    std::uint64_t got = job.shares.progress->downloaded.load();
    if (got > 0)
      row->done = got;
    else if (job.shares.probe->has_value())
      row->done = 0;
    row->status = row->in_queue ? store::ItemStatus::Queued : store::ItemStatus::Stopped;
  }
  // The files of removed rows go now, but only those whose job has ended: one that
  // still writes keeps its files rather than have them deleted under it.
  for (auto& removal : pending_removals)
    if (jobs::take_job_result(*removal.job.shares.result)) delete_removed_files(removal);
  pending_removals.clear();
  if (keep_awake) {
    desktop().keep_awake(false);
    keep_awake = false;
  }
  desktop().remove_tray_icon();
  std::vector<std::filesystem::path> to_delete;
  if (saver_) {
    saver_->flush();
    to_delete = saver_->take_undone_deletions();
  }
  saver_.reset();
  to_delete.insert(to_delete.end(), deletes_to_hand.begin(), deletes_to_hand.end());
  std::vector<std::string> unsaved;
  auto saved = [&](bool worked, std::string_view name) {
    if (worked) return true;
    auto why = store::save_failure(env_.data_folder, name);
    unsaved.push_back(why ? *why : utf8_lossy((env_.data_folder / name).native()));
    return false;
  };
  // The files the user deleted go once the list without their rows is on the disk.
  if (saved(store::save_downloads(env_.data_folder, downloads, secret_box()), store::kDownloadsFile))
    for (const auto& dest : to_delete) (void)delete_partial_files(dest);
  saved(store::save_settings(env_.data_folder, settings, secret_box()), store::kSettingsFile);
  // The bytes of the last seconds before the exit count too: the periodic save
  // may not have written them yet.
  account_bytes();
  saved(store::save_quota(env_.data_folder, quota), store::kQuotaFile);
  server_.reset();  // removes ipc.json
  return unsaved;
}

}  // namespace kvd::app
