// Opening the remote-ZIP window and the thread that lists the archive.
#include "gui/app/zip_window.h"

#include <cerrno>

#include "base/ftp_scheme.h"
#include "engine/probe.h"
#include "gui/app/app.h"
#include "gui/jobs/names.h"
#include "zipuzak/zip.h"

namespace kvd::app {
namespace {

Result<std::vector<store::Entry>> list_archive(const std::string& url, const DownloadOptions& options) {
  // Decided before any traffic: an FTP server gives no ranges to read a directory with.
  if (ftp_scheme(url)) return fail_key("err.zip_no_range");
  auto probe = probe_url(url, options);
  if (!probe) return fail(probe.error());
  auto entries = zip::list_remote_zip(url, options, probe->size, probe->resumable);
  if (!entries) return fail(entries.error());
  std::vector<store::Entry> out;
  out.reserve(entries->size());
  for (auto& e : *entries)
    out.push_back(store::Entry{std::move(e.name), e.method, e.flags, e.crc, e.comp_size, e.size, e.offset});
  return out;
}

// Up to this many are named in the frame, as a batch of the batch window is.
constexpr std::size_t kEntriesInFrame = 2000;

std::vector<App::NewDownload> entry_downloads(const ZipAdd& add) {
  std::vector<App::NewDownload> batch;
  batch.reserve(add.entries.size());
  for (const auto& e : add.entries)
    batch.push_back({add.url, add.folder, zip_entry_file_name(e.name), "ZIP: " + e.name, add.headers, e.size, e});
  return batch;
}

}  // namespace

std::string zip_entry_file_name(std::string_view entry_name) {
  while (entry_name.ends_with('/')) entry_name.remove_suffix(1);
  if (auto cut = entry_name.find_last_of("/\\"); cut != std::string_view::npos) entry_name.remove_prefix(cut + 1);
  return jobs::safe_file_name(entry_name);
}

void App::add_zip_entries(ZipAdd add) {
  if (add.entries.size() > kEntriesInFrame) {
    // Named where the frame does not wait: the disk is read, and tens of thousands of
    // names are chosen. The tick adds them; what was added meanwhile is looked at then.
    std::vector<std::filesystem::path> listed;
    listed.reserve(downloads.size());
    for (const auto& row : downloads) listed.push_back(row.dest);
    auto chosen = std::make_shared<ZipAdd>(std::move(add));
    // The exit waits for it as for a transfer: the user's choice is saved with the list.
    auto live = live_jobs_;
    auto files = file_jobs_;
    live->enter();
    files->enter();
    const bool started = env_.start_thread([chosen, listed = std::move(listed), names = reservations_,
                                            box = named_batches_, live, files, repaint = repaint_from_thread()] {
      jobs::TakenPaths taken(names.get(), true);
      for (const auto& dest : listed) taken.add(dest);
      auto batch = entry_downloads(*chosen);
      NamedBatch named;
      named.names.reserve(batch.size());
      for (const auto& one : batch) named.names.push_back(one.name);
      named.rows = named_rows(batch, taken, &names->mutex());
      named.queue = chosen->queue;
      box->push(std::move(named));
      repaint();
      files->leave();
      live->leave();
    });
    if (started) return;
    files->leave();
    live->leave();
    add = std::move(*chosen);
  }
  auto batch = entry_downloads(add);
  add_named_rows(named_rows(batch), add.queue, false);
  start_queue(add.queue);
}

void zip_list_thread(const std::string& url, const DownloadOptions& options, const std::shared_ptr<ZipListing>& slot) {
  auto listed = list_archive(url, options);
  // Rendered here, where the thread ends: the window shows text, never a key.
  if (listed)
    slot->put(std::move(*listed));
  else
    slot->put(listed.error().fmt());
}

void App::open_zip_window(const std::string& url, const Headers& headers, const std::string& folder) {
  auto slot = std::make_shared<ZipListing>();
  DownloadOptions options = job_config(url, headers);
  ZipWindowState state;
  state.url = url;
  state.headers = headers;
  state.folder = folder;
  state.pending = slot;
  zip_window = std::move(state);
  bool started = env_.start_thread([url, options = std::move(options), slot] { zip_list_thread(url, options, slot); });
  if (!started) slot->put(Error::keyed("err.file", {os_error_text(EAGAIN)}).fmt());
}

}  // namespace kvd::app
