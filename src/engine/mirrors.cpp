#include "engine/mirrors.h"

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "engine/probe.h"
#include "net/fetch.h"

namespace kvd {

DownloadOptions options_for_url(std::string_view address, std::string_view main, const DownloadOptions& options) {
  DownloadOptions o = options_for_address(address, main, options);
  o.mirrors.clear();
  return o;
}

std::optional<std::string> first_unseen(std::span<const std::string> candidates, std::size_t& next,
                                        std::set<std::string>& seen) {
  while (next < candidates.size()) {
    std::string t(trim_unicode_space(candidates[next++]));
    if (t.empty()) continue;
    if (!seen.insert(t).second) continue;
    return t;
  }
  return std::nullopt;
}

std::vector<std::string> mirror_candidates(std::string_view main, std::span<const std::string> mirrors) {
  std::set<std::string> seen{std::string(trim_unicode_space(main))};
  std::vector<std::string> out;
  std::size_t next = 0;
  while (auto c = first_unseen(mirrors, next, seen)) out.push_back(std::move(*c));
  return out;
}

bool mirror_probe_thread(const DownloadOptions& options, const std::string& address, std::uint64_t expected_size,
                         std::stop_token stop) {
  auto info = probe_url(address, options, stop);
  return info && info->size && *info->size == expected_size && info->resumable;
}

void build_mirror_list(DownloadContext& ctx, const std::string& main, const DownloadOptions& options,
                       std::stop_token stop) {
  ctx.mirrors.emplace_back(main, options_for_url(main, main, options));
  auto candidates = mirror_candidates(main, options.mirrors);
  std::vector<DownloadOptions> per(candidates.size());
  std::vector<char> usable(candidates.size(), 0);
  {
    std::vector<std::jthread> probes;
    probes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      per[i] = options_for_url(candidates[i], main, options);
      probes.emplace_back([&, i] {
        try {
          usable[i] = mirror_probe_thread(per[i], candidates[i], ctx.size, stop) ? 1 : 0;
        } catch (...) {
          usable[i] = 0;
        }
      });
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (usable[i]) ctx.mirrors.emplace_back(candidates[i], std::move(per[i]));
}

std::pair<bool, std::size_t> mirror_failed(DownloadContext& ctx, std::size_t current, Progress& progress) {
  std::lock_guard lock(ctx.mirror_lock);
  const std::size_t n = ctx.mirrors.size();
  if (n == 0) return {false, 0};
  if (!ctx.mirrors[current].failed.load()) {
    std::size_t healthy = 0;
    for (const auto& m : ctx.mirrors) healthy += m.failed.load() ? 0 : 1;
    if (healthy < 2) return {false, 0};
    ctx.mirrors[current].failed.store(true);
    progress.failed_mirrors.fetch_add(1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t idx = (current + 1 + i) % n;
    if (!ctx.mirrors[idx].failed.load()) return {true, idx};
  }
  return {false, 0};
}

}  // namespace kvd
