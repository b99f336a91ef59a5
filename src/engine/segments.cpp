/*
 * Splits a file into half-open byte ranges and decides which one a worker fetches next.
 * initial_split makes the first parts, claim_part hands out idle ones and then cuts the tail off
 * running ones, and the remaining functions read progress back from each part's pos and end or
 * turn bad blocks into new work. The functions on a part list take no lock, so a list shared
 * between threads must be guarded by the caller for the whole call.
 */
#include "engine/segments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvd {
namespace {

std::uint64_t div_ceil(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

// Converting a double outside the target range is undefined, so both ends are caught first. The
// negated test also sends NaN to 0.
std::uint64_t to_u64_saturating(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Rounding 300000 up to 262144 gives 524288. A sum that wraps becomes the maximum, which
// claim_part then rejects as past the part's end.
std::uint64_t round_up(std::uint64_t v, std::uint64_t to) {
  if (to == 0 || v % to == 0) return v;
  std::uint64_t r = v + (to - v % to);
  return r < v ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace

std::uint64_t block_size_for(std::uint64_t size) {
  // Exactly 1 GiB still fits 4096 blocks of 256 KiB; one byte more doubles the block to 512 KiB.
  std::uint64_t block = 262144;
  while (div_ceil(size, block) > 4096) block *= 2;
  return block;
}

std::vector<OffsetRange> block_ranges(std::uint64_t len, std::uint64_t size, std::uint64_t first, std::uint64_t last) {
  std::vector<OffsetRange> out;
  for (std::uint64_t i = first; i < last; ++i) {
    std::uint64_t a = i * len;
    std::uint64_t b = std::min((i + 1) * len, size);
    if (a < b) out.push_back({a, b});
  }
  return out;
}

std::vector<OffsetRange> initial_split(std::uint64_t size, std::uint64_t block, std::size_t connections,
                                     std::uint64_t min_piece) {
  std::uint64_t want = std::max<std::uint64_t>(1, connections);
  std::uint64_t by_piece = div_ceil(size, std::max<std::uint64_t>(1, min_piece));
  std::uint64_t parts = std::max<std::uint64_t>(1, std::min(want, by_piece));
  // Rounding up to whole blocks can leave fewer parts than wanted: five blocks over four
  // connections give a length of two blocks, so the parts hold 2, 2 and 1, and block_ranges drops
  // the empty fourth.
  std::uint64_t len = div_ceil(div_ceil(size, parts), block) * block;
  return block_ranges(len, size, 0, parts);
}

std::vector<OffsetRange> remaining_of(const std::vector<Part>& parts) {
  std::vector<OffsetRange> out;
  for (const auto& p : parts)
    if (p.pos < p.end) out.push_back({p.pos, p.end});
  return out;
}

std::uint64_t total_length(const std::vector<OffsetRange>& ranges) {
  std::uint64_t sum = 0;
  for (const auto& r : ranges) sum += r.end > r.start ? r.end - r.start : 0;
  return sum;
}

std::uint64_t complete_start(const std::vector<Part>& parts, std::uint64_t size) {
  // Splits are appended at the back of the list, so it is not in file order and every part has to
  // be looked at. With nothing missing the answer is the full size.
  std::uint64_t first_missing = size;
  for (const auto& p : parts)
    if (p.pos < p.end) first_missing = std::min(first_missing, p.pos);
  return first_missing;
}

std::optional<std::size_t> claim_part(std::vector<Part>& parts, const ClaimInputs& in) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& p = parts[i];
    if (!p.active && p.pos < p.end) {
      p.active = true;
      p.speed = 0;
      p.started = in.now;
      p.bytes = 0;
      return i;
    }
  }

  const std::uint64_t min_split = std::max<std::uint64_t>(in.min_piece, 65536);
  double mean = 0;
  {
    double sum = 0;
    std::size_t n = 0;
    for (const auto& p : parts)
      if (p.active && p.speed > 0) sum += p.speed, ++n;
    // Without any speed sample the peak speed stands in; if that is 0 too, times cannot be
    // estimated and the largest remainder is simply halved.
    mean = n ? sum / static_cast<double>(n) : static_cast<double>(in.peak_speed);
  }
  const double latency = static_cast<double>(in.latency_us) / 1e6;

  std::optional<std::size_t> donor;
  std::uint64_t mid = 0;
  if (mean <= 0) {
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].active) continue;
      std::uint64_t r = parts[i].left();
      if (!donor || r >= best) donor = i, best = r;
    }
    if (!donor || best < 2 * min_split + 131072) return std::nullopt;
    mid = parts[*donor].pos + best / 2;
  } else {
    double best_eta = -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& p = parts[i];
      std::uint64_t r = p.left();
      if (!p.active || r <= min_split + 131072) continue;
      double d = p.speed > 0 ? p.speed : mean;
      double eta = static_cast<double>(r) / d;
      if (!donor || eta >= best_eta) donor = i, best_eta = eta;
    }
    if (!donor) return std::nullopt;
    const Part& p = parts[*donor];
    double r = static_cast<double>(p.left());
    double d = p.speed > 0 ? p.speed : mean;
    double m = in.my_speed > 0 ? in.my_speed : mean;
    // The donor keeps what lets both end together, the newcomer paying one latency.
    double keep = std::max((r / m + latency) / (1 / m + 1 / d), 131072.0);
    double share = r - keep;
    if (static_cast<double>(min_split) > share) return std::nullopt;
    double finish = std::max(keep / d, latency + share / m);
    // A split must clearly beat leaving the donor alone: with 10 s to go, both halves have to be
    // done within 8.95 s.
    if (finish > 0.9 * best_eta - 0.05) return std::nullopt;
    if (4 * latency + 1 > best_eta) return std::nullopt;
    std::uint64_t k = to_u64_saturating(keep);
    mid = p.pos + k < p.pos ? std::numeric_limits<std::uint64_t>::max() : p.pos + k;
  }

  // The cut moves up to a block boundary, which shrinks the newcomer's share, so its length is
  // checked again below.
  mid = round_up(mid, in.block);
  Part& d = parts[*donor];
  if (!(mid < d.end) || d.end - mid < min_split) return std::nullopt;
  Part fresh = Part::fresh({mid, d.end}, in.now);
  fresh.active = true;
  // The donor is shortened before push_back, which may reallocate the list and leave d dangling.
  d.end = mid;
  parts.push_back(fresh);
  return parts.size() - 1;
}

std::vector<OffsetRange> repair_ranges(const std::vector<std::uint64_t>& bad_blocks, std::uint64_t block,
                                     std::uint64_t size) {
  std::vector<std::uint64_t> sorted = bad_blocks;
  std::sort(sorted.begin(), sorted.end());
  std::vector<OffsetRange> out;
  for (std::uint64_t i : sorted) {
    OffsetRange r{i * block, std::min((i + 1) * block, size)};
    if (r.start >= r.end) continue;
    // Joining neighbours relies on the sort: blocks 5, 3 and 4 of 262144 bytes become the single
    // range 786432 to 1572864.
    if (!out.empty() && out.back().end == r.start)
      out.back().end = r.end;
    else
      out.push_back(r);
  }
  return out;
}

// With 100 bytes in 4 cells and 30 to 60 missing, the second cell lacks 20 of its 25 bytes and
// shows 0.2, the third lacks 10 and shows 0.6, and the others show 1.
std::vector<float> segment_map(const std::vector<PartSnapshot>& parts, std::uint64_t total, std::size_t cells) {
  std::vector<float> out(cells, 0.0f);
  if (cells == 0 || total == 0) return out;
  const double w = static_cast<double>(total) / static_cast<double>(cells);
  std::vector<double> missing(cells, 0.0);
  for (const auto& s : parts) {
    if (s.end <= s.pos) continue;
    double pos = static_cast<double>(s.pos), end = static_cast<double>(s.end);
    auto first = static_cast<std::size_t>(std::floor(pos / w));
    auto last = std::min(static_cast<std::size_t>(std::ceil(end / w)), cells);
    for (std::size_t i = first; i < last; ++i) {
      double lo = std::max(pos, static_cast<double>(i) * w);
      double hi = std::min(end, static_cast<double>(i + 1) * w);
      if (hi > lo) missing[i] += hi - lo;
    }
  }
  for (std::size_t i = 0; i < cells; ++i)
    out[i] = static_cast<float>(std::clamp(1.0 - missing[i] / w, 0.0, 1.0));
  return out;
}

std::vector<float> segment_map(const Progress& progress, std::size_t cells) {
  std::uint64_t total = progress.total.load(std::memory_order_relaxed);
  if (cells == 0 || total == 0) return std::vector<float>(cells, 0.0f);
  return segment_map(progress.parts_copy(), total, cells);
}

}  // namespace kvd
