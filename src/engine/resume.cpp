/*
 * Turns a download's resume state into JSON and back, judges whether a stored state matches the
 * file now offered, and converts it into ranges to fetch. Reading checks only the form of the
 * record; range bounds are checked in plan_resume, against the current size. state_fits does not
 * look at block size or hashes, because plan_resume can drop hashes that no longer apply and still
 * keep the ranges.
 */
#include "engine/resume.h"

#include <algorithm>
#include <cstdio>

#include "base/address.h"
#include "base/json.h"

namespace kvd {
namespace {

// The record as it is stored: remaining ranges as two-element arrays.
struct StoredState {
  std::string url;
  std::uint64_t size = 0;
  std::optional<std::string> etag;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> remaining;
  std::uint64_t block = 0;
  std::vector<std::string> hashes;

  static const json::Record<StoredState>& json_record() {
    static const auto r = json::Record<StoredState>("State")
                              .field("url", &StoredState::url, json::required)
                              .field("size", &StoredState::size, json::required)
                              .field("etag", &StoredState::etag)
                              .field("remaining", &StoredState::remaining, json::required)
                              .field("block", &StoredState::block)
                              .field("hashes", &StoredState::hashes);
    return r;
  }
};

}  // namespace

std::string state_to_json(const State& s) {
  StoredState w{s.url, s.size, s.etag, {}, s.block, s.hashes};
  w.remaining.reserve(s.remaining.size());
  for (const auto& r : s.remaining) w.remaining.emplace_back(r.start, r.end);
  return json::write(w);
}

std::optional<State> state_from_json(std::string_view text) {
  auto r = json::read<StoredState>(text);
  if (!r) return std::nullopt;
  State s{std::move(r->url), r->size, std::move(r->etag), {}, r->block, std::move(r->hashes)};
  s.remaining.reserve(r->remaining.size());
  for (const auto& [a, b] : r->remaining) s.remaining.push_back({a, b});
  return s;
}

bool state_fits(const State& stored, std::uint64_t size, const std::optional<std::string>& etag,
                std::string_view url, bool relinked) {
  if (stored.size != size) return false;
  if (stored.etag && etag) return *stored.etag == *etag;
  // A validator on one side only cannot be compared, so the record is refused even if the address
  // is the same.
  if (stored.etag || etag) return false;
  return relinked || stored.url == address_without_password(url);
}

ResumePlan plan_resume(const State& stored, std::uint64_t size, std::uint64_t block) {
  const std::uint64_t n = block_count(size, block);
  ResumePlan plan;
  // Hashes are matched to blocks by index, so they carry over only when block size and count both
  // agree; otherwise every block starts with an empty hash.
  if (stored.block == block && stored.hashes.size() == n)
    plan.hashes = stored.hashes;
  else
    plan.hashes.assign(n, std::string());

  std::vector<OffsetRange> pairs;
  for (const auto& r : stored.remaining)
    if (r.start < r.end && r.end <= size) pairs.push_back(r);
  if (pairs.size() >= 2) {
    std::sort(pairs.begin(), pairs.end(),
              [](const OffsetRange& a, const OffsetRange& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<OffsetRange> merged{pairs.front()};
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      // Ends are exclusive, so touching ranges join too: 0-10 and 10-20 become 0-20.
      if (pairs[i].start <= merged.back().end)
        merged.back().end = std::max(merged.back().end, pairs[i].end);
      else
        merged.push_back(pairs[i]);
    }
    pairs = std::move(merged);
  }
  std::uint64_t running_end = 0;
  for (auto& r : pairs) {
    // Back to the block start, so the block is hashed whole again.
    std::uint64_t block_start = block ? r.start / block * block : r.start;
    // The previous range's end limits the move back, so no byte is fetched twice. With block 10,
    // ranges 12-15 and 17-20 become 10-15 and 15-20, which together cover the whole block.
    r.start = std::min(r.start, std::max(block_start, running_end));
    running_end = r.end;
    // Empty ranges were dropped above, so r.end - 1 cannot wrap. Block size 0 skips this step and
    // its division.
    if (block)
      for (std::uint64_t b = r.start / block; b <= (r.end - 1) / block && b < n; ++b) plan.hashes[b].clear();
  }
  plan.work = std::move(pairs);
  return plan;
}

}  // namespace kvd
