/*
 * Posts the approved reports one after another as compact JSON and removes those the receiver
 * accepted. The lock is held from before the listing until the last reply, so a waiting run lists
 * the folder only after the earlier one has finished deleting. Two thread bodies wrap this run:
 * one drops the outcome, the other hands it to the interface.
 */
#include "gui/crash/upload.h"

#include <mutex>

#include "base/address.h"
#include "gui/crash/report.h"
#include "net/fetch.h"

namespace kvd::crash {

namespace {

std::mutex upload_lock;

}  // namespace

std::string_view builtin_report_address() { return KVD_REPORT_URL_BUILTIN; }

std::string report_address() { return service_address("KVD_REPORT_URL", builtin_report_address()); }

UploadOutcome upload_approved_reports(const std::filesystem::path& data, const DownloadOptions& options) {
  std::lock_guard one_at_a_time(upload_lock);
  const std::string address = report_address();
  const auto reports = list_reports(approved_reports_dir(data));
  std::size_t sent = 0;
  for (const auto& [path, report] : reports) {
    auto reply = http_post_json(address, serialize(report), options);
    // A failed request or another status leaves the file for a later run and doesn't stop the
    // remaining reports.
    if (!reply || reply->status < 200 || reply->status > 299) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    ++sent;
  }
  return {sent, reports.size()};
}

void crash_autosend_thread(const std::filesystem::path& data, const DownloadOptions& options) {
  (void)upload_approved_reports(data, options);
}

void crash_upload_thread(const std::filesystem::path& data, const DownloadOptions& options,
                         const std::shared_ptr<UploadSlot>& result, const std::function<void()>& repaint) {
  UploadOutcome outcome = upload_approved_reports(data, options);
  if (outcome.second == 0) return;
  // Stored before the repaint is asked for, so the frame it triggers can find the outcome.
  result->put(outcome);
  if (repaint) repaint();
}

}  // namespace kvd::crash
