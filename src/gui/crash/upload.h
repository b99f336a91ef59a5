#pragma once
// Approved crash reports posted to the maker's receiver, one by one; a report
// leaves the disk only once the receiver accepted it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "download/options.h"
#include "gui/jobs/slot.h"

namespace kvd::crash {

// The receiver's built-in address (a build setting).
std::string_view builtin_report_address();
// KVD_REPORT_URL when it is UTF-8 and https (or plain http to this machine), else
// the built-in address; read anew on every call.
std::string report_address();

// (sent, listed)
using UploadOutcome = std::pair<std::size_t, std::size_t>;
using UploadSlot = jobs::Slot<UploadOutcome>;

// Posts the approved reports (the newest 10, oldest first) and deletes each one
// answered with 2xx. One run at a time in the process: a second waits and then
// finds only what the first left, so no report is sent twice.
UploadOutcome upload_approved_reports(const std::filesystem::path& data, const DownloadOptions& options);

// The thread bodies: the start-up one reports nothing; the one after the user's
// Send stores its outcome when it had at least one report, then asks for a repaint.
void crash_autosend_thread(const std::filesystem::path& data, const DownloadOptions& options);
void crash_upload_thread(const std::filesystem::path& data, const DownloadOptions& options,
                         const std::shared_ptr<UploadSlot>& result, const std::function<void()>& repaint);

}  // namespace kvd::crash
