/*
 * Crawls a site page by page on the calling thread, and asks servers for file sizes on workers
 * that share one job list. The crawl keeps two sets apart: addresses queued or reached, which
 * limit what is followed, and links already collected, which keep the result free of duplicates.
 * Results are stored before the repaint call, so the next frame can find them. The stop token is
 * checked between fetches and between probes, and is also handed to each request.
 */
#include "gui/crawl/crawl.h"

#include <deque>
#include <unordered_set>

#include "base/address.h"
#include "engine/probe.h"
#include "gui/grabber/addresses.h"
#include "gui/grabber/filters.h"
#include "gui/grabber/html_links.h"
#include "net/fetch.h"

namespace kvd::crawl {

ScanOutcome crawl_site(const CrawlRequest& request, const OptionsFor& options_for,
                       std::atomic<std::uint64_t>& pages_scanned, const std::function<void()>& repaint,
                       std::stop_token stop) {
  const std::string start_host = grabber::url_host_port(request.start);
  std::deque<std::pair<std::string, std::uint32_t>> queue{{request.start, 0}};
  std::unordered_set<std::string> pages{request.start};
  std::unordered_set<std::string> collected;
  std::vector<std::string> links;
  std::uint64_t fetched = 0;

  while (!queue.empty()) {
    auto [address, depth] = std::move(queue.front());
    queue.pop_front();
    // Both caps are tested between pages, so the last page's links are kept whole: with 19,990
    // links held, a page adding 50 returns 20,040. Pages that fail do not count towards the page
    // cap.
    if (fetched >= kMaxCrawlPages || links.size() >= kMaxCrawlLinks) break;
    pages_scanned.store(fetched);
    if (repaint) repaint();
    if (stop.stop_requested()) break;
    auto page = http_get_bytes(address, options_for(address), stop);
    if (!page) {
      // Until one page has succeeded the queue has held only the start address, so this is its
      // error; a later failure just skips that page.
      if (fetched == 0) return fail(page.error());
      continue;
    }
    // The client reports where it ended without the address's login; the site's own
    // links take it back, so their pages, probes and downloads sign in as this one did.
    pages.insert(with_login_of(page->final_url, address));
    ++fetched;
    for (std::string link : grabber::extract_links(page->text, page->final_url)) {
      link = with_login_of(link, address);
      // Depth, host and exclude patterns decide only what is fetched next; the link is collected
      // below either way. With a depth of 1 the start page's links are queued at 1, and 1 < 1
      // keeps theirs from being followed.
      const bool follow = depth < request.depth && grabber::is_page_url(link) &&
                          (!request.same_site || grabber::url_host_port(link) == start_host) &&
                          grabber::passes_filters(link, "", request.exclude) && !pages.contains(link);
      if (follow) {
        pages.insert(link);
        queue.emplace_back(link, depth + 1);
      }
      if (collected.insert(link).second) links.push_back(std::move(link));
    }
  }
  return links;
}

void crawl_thread(CrawlRequest request, OptionsFor options_for, std::shared_ptr<std::atomic<std::uint64_t>> pages,
                  std::function<void()> repaint, std::stop_token stop, std::shared_ptr<ScanSlot> slot) {
  ScanOutcome outcome = crawl_site(request, options_for, *pages, repaint, std::move(stop));
  slot->put(std::move(outcome));
  if (repaint) repaint();
}

void size_probe_worker(std::shared_ptr<ProbeJobs> jobs, std::stop_token stop,
                       std::shared_ptr<std::atomic<std::uint64_t>> probes_left,
                       std::shared_ptr<ProbeResults> results, std::function<void()> repaint) {
  while (true) {
    ProbeJob job;
    {
      // Held only while taking a job, so a slow probe does not keep the other workers waiting.
      std::lock_guard lock(jobs->mutex);
      if (jobs->jobs.empty()) return;
      job = std::move(jobs->jobs.back());
      jobs->jobs.pop_back();
    }
    if (stop.stop_requested()) {
      probes_left->store(0);
      return;
    }
    auto probe = probe_url(job.url, job.options, stop);
    std::optional<std::uint64_t> size;
    if (probe && probe->size) size = *probe->size;
    {
      std::lock_guard lock(results->mutex);
      // A failed probe is stored too, as an empty size, which tells it from an address not yet
      // probed.
      results->sizes[job.url] = size;
      ++results->stores;
    }
    // Never below zero: a stop may have cleared the count meanwhile.
    for (auto left = probes_left->load(); left > 0 && !probes_left->compare_exchange_weak(left, left - 1);) {
    }
    if (repaint) repaint();
  }
}

void start_size_probes(std::vector<ProbeJob> jobs, std::stop_token stop,
                       std::shared_ptr<std::atomic<std::uint64_t>> probes_left, std::shared_ptr<ProbeResults> results,
                       std::function<void()> repaint, const std::function<bool(std::function<void()>)>& start_thread) {
  if (jobs.size() > kMaxProbeJobs) jobs.resize(kMaxProbeJobs);
  auto shared = std::make_shared<ProbeJobs>();
  // Set before any worker starts, since a count-down from zero is skipped, and before the move
  // below empties the vector.
  probes_left->store(jobs.size());
  shared->jobs = std::move(jobs);
  for (int i = 0; i < kProbeWorkers; ++i)
    start_thread([shared, stop, probes_left, results, repaint] {
      size_probe_worker(shared, stop, probes_left, results, repaint);
    });
}

bool size_within_limits(const DownloadOptions& options, double min_mb, double max_mb, std::string_view url,
                        std::stop_token stop) {
  auto probe = probe_url(std::string(url), options, stop);
  if (!probe || !probe->size) return true;
  // A megabyte is 1,048,576 bytes here and both bounds are inclusive: 1,572,864 bytes is 1.5 and
  // passes a range of 1 to 2.
  const double mb = static_cast<double>(*probe->size) / 1048576.0;
  return (min_mb <= 0 || mb >= min_mb) && (max_mb <= 0 || mb <= max_mb);
}

}  // namespace kvd::crawl
