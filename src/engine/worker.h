#pragma once
// One connection of a segmented download: claims or splits a part, fetches it
// with ranged requests, writes and hashes it, and deals with slow, failing and
// busy sources.
#include <cstdint>
#include <optional>

#include "engine/context.h"

namespace kvd {

// Needs ctx.writer.
void range_worker(DownloadContext& ctx, Progress& progress);
// The thread entry: an unexpected fault becomes err.worker_crash.
void range_worker_thread(DownloadContext& ctx, Progress& progress);

// The start of a Content-Range value and its total (absent for "*"); nothing
// when the value does not take part in the check.
struct ContentRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// The most one read of a connection takes.
std::size_t range_read_size(const DownloadOptions& options);

// The pause after `failures` consecutive failures: 1, 2, 4, then 8 s.
std::chrono::milliseconds retry_pause(std::uint32_t failures);

}  // namespace kvd
