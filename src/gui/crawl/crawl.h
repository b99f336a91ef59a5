#pragma once
// The grabber's background work: a breadth-first crawl of a site that collects
// every link of every fetched page, and eight size-probe workers for the listed
// files. The threads share with the window only counters, a stop token and
// mutex-guarded slots; nobody joins them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "download/options.h"
#include "gui/jobs/slot.h"

namespace kvd::crawl {

inline constexpr std::uint64_t kMaxCrawlPages = 300;
inline constexpr std::size_t kMaxCrawlLinks = 20000;
inline constexpr std::size_t kMaxProbeJobs = 2000;
inline constexpr int kProbeWorkers = 8;

// The outcome of one crawl: its links in order of discovery, or the error of the
// start page.
using ScanOutcome = Result<std::vector<std::string>>;
using ScanSlot = jobs::Slot<ScanOutcome>;

// The options of one address: its own site rule, login and proxy. Called on the
// crawl thread, so it must not touch the window's state.
using OptionsFor = std::function<DownloadOptions(std::string_view url)>;

struct CrawlRequest {
  std::string start;
  std::string exclude;  // white-space separated patterns that stop following
  std::uint32_t depth = 0;
  bool same_site = true;
};

// The crawl on the calling thread. Each page is fetched with the options built for
// its own address, so one site's login never goes to another host; the links of a
// page's own https site carry the login written in its address (with_login_of).
ScanOutcome crawl_site(const CrawlRequest& request, const OptionsFor& options_for,
                       std::atomic<std::uint64_t>& pages_scanned, const std::function<void()>& repaint,
                       std::stop_token stop);

// The body of a crawl's thread: the crawl, its outcome into the slot, a repaint.
void crawl_thread(CrawlRequest request, OptionsFor options_for, std::shared_ptr<std::atomic<std::uint64_t>> pages,
                  std::function<void()> repaint, std::stop_token stop, std::shared_ptr<ScanSlot> slot);

struct ProbeJob {
  std::string url;
  DownloadOptions options;
};

// Sizes by address; no size when the probe gave none or failed.
struct ProbeResults {
  std::mutex mutex;
  std::map<std::string, std::optional<std::uint64_t>> sizes;
  std::uint64_t stores = 0;  // entries stored so far: readers copy only when it moved
};

struct ProbeJobs {
  std::mutex mutex;
  std::vector<ProbeJob> jobs;  // taken from the end
};

// Takes jobs until none is left (or the stop), storing each size and counting down.
void size_probe_worker(std::shared_ptr<ProbeJobs> jobs, std::stop_token stop,
                       std::shared_ptr<std::atomic<std::uint64_t>> probes_left,
                       std::shared_ptr<ProbeResults> results, std::function<void()> repaint);

// Starts the eight workers over `jobs` (at most kMaxProbeJobs are kept), setting
// `probes_left`; `start_thread` runs a body on a thread of its own.
void start_size_probes(std::vector<ProbeJob> jobs, std::stop_token stop,
                       std::shared_ptr<std::atomic<std::uint64_t>> probes_left, std::shared_ptr<ProbeResults> results,
                       std::function<void()> repaint, const std::function<bool(std::function<void()>)>& start_thread);

// The size filter of a rescan: within [min_mb, max_mb] (a bound of 0 or less is
// none); an address whose size the server does not give, or whose probe fails, passes.
bool size_within_limits(const DownloadOptions& options, double min_mb, double max_mb, std::string_view url,
                        std::stop_token stop = {});

}  // namespace kvd::crawl
