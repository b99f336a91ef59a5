#pragma once
// The state one segmented download shares between its driver, its range
// workers and its speed monitor. Lock order: first_error, then parts, then the
// parts lock of Progress; no lock is held across I/O, hashing or pauses.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "download/limiter.h"
#include "download/options.h"
#include "engine/resume.h"
#include "engine/segments.h"
#include "engine/source.h"
#include "engine/writer.h"

namespace kvd {

struct Mirror {
  std::string url;
  DownloadOptions options;
  std::atomic<bool> failed{false};  // set under mirror_lock, read without it

  Mirror(std::string u, DownloadOptions o) : url(std::move(u)), options(std::move(o)) {}
};

struct DownloadContext {
  DownloadContext(const std::string& url_, const DownloadOptions& options_, std::uint64_t size_,
                  std::uint64_t block_, std::filesystem::path state_path_, std::optional<std::string> etag_)
      : url(url_), options(options_), size(size_), block(block_), state_path(std::move(state_path_)),
        etag(std::move(etag_)), limiter(options_.speed_limit) {}

  const std::string& url;
  const DownloadOptions& options;
  const std::uint64_t size;
  const std::uint64_t block;
  const std::filesystem::path state_path;
  const std::optional<std::string> etag;
  File file;
  // The file's one writer while a pass runs; every write goes through it.
  FileWriter* writer = nullptr;

  // Fixed once workers run; a deque keeps the atomics in place.
  std::deque<Mirror> mirrors;
  std::mutex mirror_lock;
  std::atomic<std::uint64_t> next_worker{0};

  std::mutex parts_mutex;
  std::vector<Part> parts;

  std::mutex hashes_mutex;
  std::vector<std::string> hashes;

  std::mutex first_error_mutex;
  std::optional<Error> first_error;

  SpeedLimiter limiter;

  std::mutex last_save_mutex;
  SteadyClock::time_point last_save = SteadyClock::now();
  // Hands the record's save to the pass's saver; set while the workers run.
  std::function<void()> save_soon;

  std::atomic<std::uint64_t> peak_speed{0};
  std::atomic<std::uint64_t> allowed_connections{0};
  std::atomic<std::uint64_t> latency_us{0};

  bool has_error() {
    std::lock_guard lock(first_error_mutex);
    return first_error.has_value();
  }
  // Keeps the first error only.
  void store_error(Error e) {
    std::lock_guard lock(first_error_mutex);
    if (!first_error) first_error = std::move(e);
  }
};

// (pos, end) of every unfinished part, under the parts lock.
std::vector<OffsetRange> collect_remaining(DownloadContext& ctx);

// The record of the running download as it stands.
State current_state(DownloadContext& ctx);
// Writes the record atomically to the context's state path. While a writer
// runs, the record waits until the bytes it counts as done are written, and
// is not written at all once a write failed.
IoStatus save_state(DownloadContext& ctx);
// The text save_state writes, once the bytes it counts are written; the
// writer is not used after it returns.
IoResult<std::string> state_text(DownloadContext& ctx);

// Smooths the request latency and opens a fresh speed window on the part.
void latency_sample(DownloadContext& ctx, std::size_t part, SteadyClock::time_point request_start);

// Body of the monitor thread until `done`: about every 200 ms a copy of the parts for
// the user interface, once a second the decaying per-connection peak speed.
void speed_monitor(Progress& progress, std::stop_token done, DownloadContext& ctx);

// The peak after one sample: the larger of the sample and the old peak decayed
// by 3 % per second.
std::uint64_t next_peak(std::uint64_t old_peak, double sample, double elapsed_s);

}  // namespace kvd
