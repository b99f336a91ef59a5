// Adding downloads: every road into the list ends here.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "gui/app/app.h"
#include "gui/i18n/i18n.h"
#include "gui/store/categories.h"
#include "gui/store/rules.h"
#include "gui/store/web.h"
#include "base/text.h"

namespace kvd::app {

// Chooses a destination for each new download, builds its row and appends it to the list, where it
// is either started or left queued. Batches pass through named_rows and add_named_rows, with
// settle_names in between when a thread named them; single downloads end in add_item, directly or
// by way of the info dialog. The dialog's free name is worked out by ask_free_name, collected by
// follow_info_name and checked once more by settled_info_destination. taken_paths takes no lock
// itself: its callers here hold the reservations' mutex until the name is chosen.
jobs::TakenPaths App::taken_paths(bool list_folders) const {
  jobs::TakenPaths taken(reservations_.get(), list_folders);
  for (const auto& item : downloads) taken.add(item.dest);
  return taken;
}

// Trimmed before the test, so " /data " passes. Blank text becomes an empty path, which is not
// absolute, and gives false.
bool is_full_folder(std::string_view text) {
  return std::filesystem::path(std::string(trim_unicode_space(text))).is_absolute();
}

// Goes from the most specific setting to the least: a matching site rule, the category's own
// folder, then either settings.folder itself or a category subfolder of it.
std::filesystem::path App::destination_folder(std::string_view url, std::string_view name) const {
  const std::string host = store::url_host(url);
  for (const auto& rule : settings.site_rules) {
    std::string_view site = trim_unicode_space(rule.site);
    if (site.empty() || !store::host_matches_pattern(site, host)) continue;
    std::string_view folder = trim_unicode_space(rule.folder);
    if (!folder.empty()) return std::filesystem::path(std::string(folder));
    // The first rule that matches the host decides. If its folder is blank the search still ends
    // here, so a later rule for the same host is not consulted and the category takes over.
    break;
  }
  std::uint8_t cat = store::category_of(name);
  if (std::string_view dir = trim_unicode_space(settings.cat_dirs[cat]); !dir.empty())
    return std::filesystem::path(std::string(dir));
  if (!settings.category_folders) return settings.folder;
  // Indexed by the number from store::category_of, so the order here must follow that numbering.
  // The subfolder's name is the translated text, not the key.
  static constexpr std::string_view KEYS[] = {"cat.compressed", "cat.documents", "cat.music",
                                              "cat.programs",   "cat.video",     "cat.other"};
  return settings.folder / tr(KEYS[cat]);
}

namespace {

bool resumable_by_probe(const std::optional<ProbeInfo>& p) {
  if (!p) return false;
  // A recording in HLS that is not live, or DASH, passes without a size. Anything else needs both
  // the resumable flag and a known size. No probe at all counts as not resumable.
  return (p->is_hls && !p->live) || p->is_dash || (p->resumable && p->size.has_value());
}

}  // namespace

std::vector<store::Item> App::named_rows(std::vector<NewDownload>& batch, jobs::TakenPaths& taken,
                                         std::mutex* chunk_lock) {
  // A thread that names a long batch lets others choose names between its chunks.
  constexpr std::size_t kChunk = 512;
  // Row i is built from batch[i], refused entries included, so callers can match rows to requests
  // by index. The batch is moved from and must not be read for these fields afterwards.
  std::vector<store::Item> rows(batch.size());
  for (std::size_t first = 0; first < batch.size(); first += kChunk) {
    std::unique_lock<std::mutex> held;
    // With a null chunk_lock the caller must already hold the reservations' mutex, as the
    // one-argument overload does. Otherwise `held` is released at the end of each pass: 1200
    // entries are named as 0-511, 512-1023 and 1024-1199, with the lock free in between.
    if (chunk_lock) held = std::unique_lock(*chunk_lock);
    for (std::size_t i = first; i < std::min(batch.size(), first + kChunk); ++i) {
      NewDownload& one = batch[i];
      store::Item& row = rows[i];
      // The refused keep their folder, for the card; no destination.
      if (one.folder.is_absolute())
        row.dest = taken.choose(one.folder, one.name);
      else
        row.dest = std::move(one.folder);
      row.url = std::move(one.url);
      row.desc = std::move(one.desc);
      row.headers = std::move(one.headers);
      row.size = one.size;
      row.zip_entry = std::move(one.zip_entry);
    }
  }
  return rows;
}

bool App::refuse_folder(const std::filesystem::path& folder) {
  if (folder.is_absolute()) return false;
  const std::string text = folder.string();
  // The toast is skipped when the newest one already says the same about the same folder, so a
  // batch of 100 rows with one bad folder shows a single message.
  if (toasts.empty() || toasts.back().text != tr("err.folder_relative") || toasts.back().detail != text)
    toasts.push_back({std::nullopt, tr("err.folder_relative"), text, clock().frame_seconds(), 9, false});
  return true;
}

// Takes rows that already have their destinations and returns one id per row in the same order,
// with 0 standing for a refused row. Callers must not treat 0 as a download.
std::vector<std::uint64_t> App::add_named_rows(std::vector<store::Item> rows, std::uint32_t queue, bool start) {
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  downloads.reserve(downloads.size() + rows.size());
  std::uint64_t last = 0;
  for (auto& row : rows) {
    if (refuse_folder(row.dest)) {
      ids.push_back(0);
      continue;
    }
    row.id = last = take_id();
    row.queue = queue;
    // A row to be started goes in as Stopped and outside the queue, and start_download takes it
    // from there. The others wait as Queued.
    row.status = start ? store::ItemStatus::Stopped : store::ItemStatus::Queued;
    row.in_queue = !start;
    ids.push_back(row.id);
    downloads.push_back(std::move(row));
  }
  // Starting waits until the whole batch is in the list, and goes by id, so nothing here depends
  // on a reference into `downloads`.
  if (start)
    for (auto id : ids)
      if (id != 0) start_download(id);
  // `last` stays 0 when every row was refused; the selection is then left alone and no save is
  // asked for.
  if (last != 0) {
    selection = {last};
    dirty = true;
    save_by_next_tick();
  }
  return ids;
}

std::vector<store::Item> App::named_rows(std::vector<NewDownload>& batch) {
  // Held from the reading of the taken paths until the last name is chosen, so a job that reserves
  // under this mutex cannot claim a path in between.
  std::lock_guard names(reservations_->mutex());
  jobs::TakenPaths taken = taken_paths(true);
  return named_rows(batch, taken, nullptr);
}

std::vector<std::uint64_t> App::add_downloads(std::vector<NewDownload> batch, bool start) {
  return add_named_rows(named_rows(batch), shown_queue(), start);
}

void App::settle_names(NamedBatch& batch) {
  // Named on a thread against the list as it then stood: a row added since, or a
  // name a job has reserved since, may hold a chosen path. Such a row is named again.
  std::lock_guard names(reservations_->mutex());
  // Keys come from jobs::path_key, as in the reservation check below, so both tests compare paths
  // in the same form. The set spares a walk through the whole list for each row of the batch.
  std::unordered_set<std::string> listed;
  listed.reserve(downloads.size());
  for (const auto& item : downloads) listed.insert(jobs::path_key(item.dest));
  // Filled at the first clash only; a batch whose names all still hold never pays for building it.
  std::optional<jobs::TakenPaths> taken;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    store::Item& row = batch.rows[i];
    if (!row.dest.is_absolute()) continue;  // refused
    const std::string key = jobs::path_key(row.dest);
    if (!listed.contains(key) && !reservations_->reserved(key)) continue;
    if (!taken) {
      taken.emplace(taken_paths(true));
      // The batch's own rows are not in `downloads` yet. Without them here, a row named again
      // could be given the path of another row in the same batch.
      for (const auto& other : batch.rows)
        if (other.dest.is_absolute()) taken->add(other.dest);
    }
    // The folder stays and the name is chosen anew from batch.names[i], so names must run parallel
    // to rows.
    row.dest = taken->choose(row.dest.parent_path(), batch.names[i]);
  }
}

void App::take_named_batches() {
  for (auto& batch : named_batches_->take_all()) {
    // Each batch is settled and added before the next one is settled, so a later batch sees the
    // paths of the earlier one. Its rows go in queued, and start_queue follows once they are
    // there.
    settle_names(batch);
    add_named_rows(std::move(batch.rows), batch.queue, false);
    start_queue(batch.queue);
  }
}

std::uint64_t App::add_download(const std::string& url, const std::filesystem::path& folder, std::string_view name,
                                const std::string& desc, const std::optional<ProbeInfo>& probe, bool start,
                                const Headers& headers, const std::string& sha256,
                                const std::vector<std::string>& mirrors) {
  std::filesystem::path dest;
  {
    // Covers only the choice of the path and is released before add_item, which may start the
    // download.
    std::lock_guard names(reservations_->mutex());
    dest = taken_paths().choose(folder, name);
  }
  return add_item(url, std::move(dest), desc, probe, start, headers, sha256, mirrors);
}

std::uint64_t App::add_item(const std::string& url, std::filesystem::path dest, const std::string& desc,
                            const std::optional<ProbeInfo>& probe, bool start, const Headers& headers,
                            const std::string& sha256, const std::vector<std::string>& mirrors) {
  // `dest` is used exactly as given, with no search for a free name, so callers settle that first.
  // A folder that is not absolute adds no row and returns 0.
  if (refuse_folder(dest.parent_path())) return 0;
  store::Item item;
  item.dest = std::move(dest);
  item.id = take_id();
  item.url = url;
  item.desc = desc;
  item.headers = headers;
  item.sha256 = sha256;
  item.mirrors = mirrors;
  if (probe) item.size = probe->size;
  item.resumable = resumable_by_probe(probe);
  item.queue = shown_queue();
  item.status = start ? store::ItemStatus::Stopped : store::ItemStatus::Queued;
  item.in_queue = !start;
  // Copied out because `item` is moved into the list on the next line.
  const std::uint64_t id = item.id;
  downloads.push_back(std::move(item));
  if (start) {
    start_download(id);
    if (settings.show_progress && std::find(open_windows.begin(), open_windows.end(), id) == open_windows.end())
      open_windows.push_back(id);
  }
  selection = {id};
  dirty = true;
  save_by_next_tick();
  return id;
}

void App::add_url_checking_duplicates(const std::string& url, const Headers& headers, const std::string& name) {
  std::vector<std::uint64_t> same;
  // Only an identical address text counts as a duplicate; two spellings of one address are
  // separate downloads.
  for (const auto& item : downloads)
    if (item.url == url) same.push_back(item.id);
  if (!same.empty()) {
    switch (settings.dup_policy) {
      case store::DupPolicy::ShowExisting:
        // The filter is cleared so that the rows about to be selected are not hidden by it. The
        // window opened is that of the first match.
        list_filter = {};
        selection = same;
        if (std::find(open_windows.begin(), open_windows.end(), same.front()) == open_windows.end())
          open_windows.push_back(same.front());
        return;
      case store::DupPolicy::Overwrite:
        // The old rows and their files go only once the new download is confirmed:
        // the dialog's confirmation calls replace_on_confirm.
      case store::DupPolicy::Number:
        break;
    }
  }
  DownloadInfoState state;
  state.url = url;
  state.headers = headers;
  state.suggested_name = name;
  state.folder = settings.folder.string();
  state.duplicate = !same.empty();
  state.confirm_without_asking = !settings.ask_info;
  if (settings.dup_policy == store::DupPolicy::Overwrite) state.replaces = same;
  state.probe = std::make_shared<jobs::Slot<Result<ProbeInfo>>>();
  DownloadOptions options = job_config(url, headers);
  auto slot = state.probe;
  auto live = live_jobs_;
  // Entered before the thread exists, so the job is counted from the start. The thread leaves when
  // it is done; if it never started, the branch below has to leave in its place.
  live->enter();
  bool started = env_.start_thread([url, options = std::move(options), slot, live] {
    slot->put(probe_url(url, options));
    live->leave();
  });
  if (!started) {
    live->leave();
    // The slot gets an error instead of a probe, so the dialog receives an answer rather than
    // waiting for one that cannot come.
    slot->put(fail_key("err.file", {os_error_text(EAGAIN)}));
  }
  info_dialog = std::move(state);
}

std::uint64_t App::confirm_info_dialog(const std::filesystem::path& dest, const std::optional<ProbeInfo>& probe,
                                       bool start) {
  // Requires an open dialog. The state is moved out and the dialog closed first, so everything
  // below reads the local copy.
  DownloadInfoState state = std::move(*info_dialog);
  info_dialog.reset();
  // Replacing: the old rows and their unfinished files leave now; a finished file
  // stays until the new download has finished and the engine renames over it.
  if (!state.replaces.empty()) remove_downloads(state.replaces, false);
  auto mirrors = store::split_mirrors(state.mirrors);
  return add_item(state.url, dest, state.desc, probe, start, state.headers, state.sha256, mirrors);
}

namespace {

// On the naming thread: `asked` when free, or when it is the place of a row being
// replaced that nothing else holds; else the next numbered name free on the disk,
// in the list and among the jobs' reservations.
std::filesystem::path free_destination(const std::filesystem::path& asked,
                                       const std::vector<std::filesystem::path>& listed,
                                       const std::unordered_set<std::string>& replaced,
                                       const jobs::NameReservations& reservations) {
  // Copied under the lock and used after it is released, so the search on the disk does not hold
  // up others who need the mutex.
  std::vector<std::string> reserved;
  {
    std::lock_guard lock(reservations.mutex());
    reserved = reservations.paths();
  }
  const std::string key = jobs::path_key(asked);
  // Example: row 7 at /d/a.zip is being replaced. Its key is in `replaced`, and if no reservation
  // and no other row has it, /d/a.zip is returned even though the old file may still be there.
  if (replaced.contains(key) && std::find(reserved.begin(), reserved.end(), key) == reserved.end() &&
      std::none_of(listed.begin(), listed.end(), [&](const auto& p) { return jobs::path_key(p) == key; }))
    return asked;
  jobs::TakenPaths taken;
  for (const auto& p : listed) taken.add(p);
  for (const auto& r : reserved) taken.add(r);
  return taken.choose(asked.parent_path(), asked.filename().string());
}

// folder / the name asked for, both as the new row takes them; none while either is unusable.
std::optional<std::filesystem::path> info_name_asked(const DownloadInfoState& s) {
  const std::string_view folder = trim_unicode_space(s.folder);
  if (trim_unicode_space(s.wanted_name).empty() || !is_full_folder(folder)) return std::nullopt;
  return std::filesystem::path(std::string(folder)) / jobs::safe_file_name(s.wanted_name);
}

}  // namespace

void App::ask_free_name(const std::filesystem::path& asked) {
  DownloadInfoState& s = *info_dialog;
  // The thread gets copies of the paths because `downloads` may change while it works. Rows being
  // replaced are kept apart, since their places may be used again.
  auto listed = std::make_shared<std::vector<std::filesystem::path>>();
  auto replaced = std::make_shared<std::unordered_set<std::string>>();
  listed->reserve(downloads.size());
  for (const auto& item : downloads) {
    if (std::find(s.replaces.begin(), s.replaces.end(), item.id) != s.replaces.end())
      replaced->insert(jobs::path_key(item.dest));
    else
      listed->push_back(item.dest);
  }
  auto slot = std::make_shared<jobs::Slot<std::filesystem::path>>();
  // Records which question the slot answers and drops the previous answer. follow_info_name
  // compares `asked` to tell whether the answer still fits the fields.
  s.free_name = {asked, slot, std::nullopt};
  std::function<void()> work = [asked, listed, replaced, reservations = reservations_, slot] {
    slot->put(free_destination(asked, *listed, *replaced, *reservations));
  };
  // With no thread to be had, this one frame waits for the disk.
  if (!env_.start_thread(work)) work();
}

bool App::follow_info_name() {
  // Nothing is touched while the field is being edited, so a name is not swapped under the user's
  // typing. The result is true only when this call changed the name shown.
  if (!info_dialog || !info_dialog->info || info_dialog->editing) return false;
  DownloadInfoState& s = *info_dialog;
  // A name in the field other than the free one put there is the name asked for.
  if (s.name != s.free_shown) s.wanted_name = s.name;
  FreeName& f = s.free_name;
  const std::optional<std::filesystem::path> asked = info_name_asked(s);
  if (!asked || f.asked != *asked) {
    f = {};  // what was on its way answers another folder or name
    if (asked) ask_free_name(*asked);
    return false;
  }
  if (f.on_its_way)
    if (auto answer = f.on_its_way->take()) {
      f.on_its_way.reset();
      f.path = std::move(*answer);
    }
  if (!f.path) {
    if (!f.on_its_way) ask_free_name(*asked);
    return false;
  }
  std::string name = f.path->filename().string();
  const bool changed = name != s.name;
  s.name = s.free_shown = std::move(name);
  return changed;
}

bool App::info_path_free(const std::filesystem::path& path) const {
  const std::vector<std::uint64_t>& replaces = info_dialog->replaces;
  // Looks at the list and the reservations, not at the disk. Rows about to be replaced do not
  // count as holders of the path.
  const std::string key = jobs::path_key(path);
  for (const auto& item : downloads)
    if (jobs::path_key(item.dest) == key && std::find(replaces.begin(), replaces.end(), item.id) == replaces.end())
      return false;
  std::lock_guard names(reservations_->mutex());
  return !reservations_->reserved(key);
}

std::optional<std::filesystem::path> App::settled_info_destination() {
  if (!info_dialog || info_dialog->editing) return std::nullopt;
  DownloadInfoState& s = *info_dialog;
  FreeName& f = s.free_name;
  const std::optional<std::filesystem::path> asked = info_name_asked(s);
  // A destination is given only when the answer belongs to the present folder and name and is also
  // what the field shows; otherwise the caller has to wait for follow_info_name.
  if (!f.path || !asked || f.asked != *asked || s.name != f.path->filename().string()) return std::nullopt;
  if (!info_path_free(*f.path)) {
    f = {};  // taken since it was worked out: the next frame asks again
    return std::nullopt;
  }
  return f.path;
}

}  // namespace kvd::app
