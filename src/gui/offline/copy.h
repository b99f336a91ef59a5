#pragma once
// The offline copy of a web page: a breadth-first walk over its pages, then the
// images, styles, scripts, icons and fonts they need, every reference pointed at
// the local file, so the copy can be browsed from disk. One thread per copy.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "download/options.h"
#include "gui/jobs/slot.h"

namespace kvd::offline {

inline constexpr std::uint64_t kMaxPages = 300;
inline constexpr std::uint64_t kMaxFiles = 3000;
inline constexpr std::size_t kMaxMapped = 3300;
inline constexpr std::uint64_t kMaxBody = 50ull << 20;

// The link state of one copy, owned by its thread.
struct OfflineState {
  std::deque<std::pair<std::string, std::uint32_t>> page_queue;  // address, depth
  std::deque<std::string> resource_queue;
  std::unordered_map<std::string, std::string> local_paths;  // address -> local path
  std::unordered_set<std::string> page_paths;
  std::unordered_set<std::string> refused;  // addresses whose path would leave the folder
};

// Written by the copy thread before each fetch, read by the window.
struct OfflineProgress {
  std::atomic<std::uint64_t> pages{0};
  std::atomic<std::uint64_t> files{0};
};

struct OfflineResult {
  std::filesystem::path start_file;
  std::uint64_t pages = 0;   // HTML pages written
  std::uint64_t files = 0;   // other files written
  std::uint64_t errors = 0;   // failed fetches
  std::uint64_t skipped = 0;  // addresses refused, never fetched: their path would leave the folder
  std::uint64_t write_errors = 0;    // fetched, but their file could not be written
  std::optional<Error> write_error;  // the first of those
};

// A result, or why the copy wrote nothing at all: the start page's fetch failed,
// no file could be written, or it was stopped first.
using OfflineOutcome = Result<OfflineResult>;
using OfflineSlot = jobs::Slot<OfflineOutcome>;

struct OfflineRequest {
  std::string start;  // the page address as entered, trimmed
  std::uint32_t depth = 0;
  bool same_site = true;
  std::string exclude;  // white-space separated patterns
  std::filesystem::path folder;
  // The options of a request to each fetched address, built for that address (with the
  // start address's login when it is of its site): a login goes only where it belongs,
  // scheme included. None: defaults.
  std::function<DownloadOptions(std::string_view address)> options_for;
};

struct FetchedFile {
  std::string body;
  std::string final_url;
  bool is_html = false;
  bool is_css = false;
};

// The address's local path as a page; queues it unless its path is taken already.
std::string offline_enqueue_page(OfflineState& state, std::string_view address, std::uint32_t depth);
// The address's local path as a resource, queued for fetching; none past kMaxMapped
// and none for an address whose path would leave the folder (kept in `refused`).
std::optional<std::string> offline_map_resource(OfflineState& state, std::string_view address);

// One GET of at most kMaxBody bytes with the options made for this address.
Result<FetchedFile> offline_fetch(const DownloadOptions& options, std::string_view address);

// Writes the bytes at the local path inside `folder`, creating folders. A local
// path that could leave the folder fails (the copy never makes one: it refuses
// such addresses before they get a local path).
Status offline_write_file(const std::filesystem::path& folder, std::string_view local_path, std::string_view bytes);

// The copy itself, on the calling thread. A stop ends it before its next fetch
// with the counts so far; it fails only when it wrote nothing (the start page
// failed or was refused, every write failed, or it was stopped first).
OfflineOutcome make_offline_copy(const OfflineRequest& request, OfflineProgress& progress,
                                 const std::function<void()>& repaint, std::stop_token stop);

// The body of a copy's thread: the copy, its outcome into the slot, a repaint.
void offline_copy_thread(OfflineRequest request, std::shared_ptr<OfflineProgress> progress,
                         std::function<void()> repaint, std::stop_token stop, std::shared_ptr<OfflineSlot> slot);

}  // namespace kvd::offline
