// Opening the remote-ZIP window and the thread that lists the archive.
#include "gui/app/zip_window.h"

#include <cerrno>

#include "base/ftp_scheme.h"
#include "engine/probe.h"
#include "gui/app/app.h"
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

}  // namespace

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
