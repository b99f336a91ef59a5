#pragma once
// Further sources of the same file: which to use, what each may be sent, and
// the failover between them.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/options.h"
#include "engine/context.h"

namespace kvd {

// A source's options: no further mirrors, and the main address's secrets only when it
// is on the same origin (options_for_address).
DownloadOptions options_for_url(std::string_view address, std::string_view main, const DownloadOptions& options);

// The next trimmed, non-empty candidate not yet seen; advances `next`.
std::optional<std::string> first_unseen(std::span<const std::string> candidates, std::size_t& next,
                                        std::set<std::string>& seen);

// The distinct mirror addresses worth probing, in their given order.
std::vector<std::string> mirror_candidates(std::string_view main, std::span<const std::string> mirrors);

// True when the address serves exactly `expected_size` bytes with ranges.
// A set `stop` ends the probe at once, and the mirror is not used.
bool mirror_probe_thread(const DownloadOptions& options, const std::string& address, std::uint64_t expected_size,
                         std::stop_token stop = {});

// Fills ctx.mirrors: the main address, then every mirror whose probe (all in
// parallel) says it serves the same file.
void build_mirror_list(DownloadContext& ctx, const std::string& main, const DownloadOptions& options,
                       std::stop_token stop = {});

// Marks the current source failed unless it is the last healthy one, and names
// the next healthy source.
std::pair<bool, std::size_t> mirror_failed(DownloadContext& ctx, std::size_t current, Progress& progress);

}  // namespace kvd
