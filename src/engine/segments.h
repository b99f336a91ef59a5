#pragma once
// Byte-range bookkeeping of a segmented download, apart from any I/O: the
// first split, claiming and splitting parts, what remains, repairs and the
// segment map.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "download/options.h"

namespace kvd {

using SteadyClock = std::chrono::steady_clock;

// [start, end) of the file.
struct OffsetRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const OffsetRange&, const OffsetRange&) = default;
};

// One range of the file that one worker at a time serves.
struct Part {
  SteadyClock::time_point started{};
  std::uint64_t bytes = 0;  // accepted since `started`
  std::uint64_t start = 0;  // never changes
  std::uint64_t pos = 0;    // next byte to fetch
  std::uint64_t end = 0;    // exclusive; lowered by a split
  double speed = 0;         // smoothed bytes per second, 0 = no sample yet
  bool active = false;

  static Part fresh(OffsetRange r, SteadyClock::time_point now) {
    Part p;
    p.started = now;
    p.start = p.pos = r.start;
    p.end = r.end;
    return p;
  }
  bool finished() const { return pos >= end; }
  std::uint64_t left() const { return end > pos ? end - pos : 0; }
};

// The smallest power of two from 256 KiB that gives at most 4096 blocks.
std::uint64_t block_size_for(std::uint64_t size);
inline std::uint64_t block_count(std::uint64_t size, std::uint64_t block) {
  return block == 0 ? 0 : (size + block - 1) / block;
}

// (i*len, min((i+1)*len, size)) for first <= i < last, empty pairs dropped.
std::vector<OffsetRange> block_ranges(std::uint64_t len, std::uint64_t size, std::uint64_t first, std::uint64_t last);

// The work list of a fresh start: at most `connections` parts of whole blocks,
// none shorter than min_piece unless the file is.
std::vector<OffsetRange> initial_split(std::uint64_t size, std::uint64_t block, std::size_t connections,
                                     std::uint64_t min_piece);

// (pos, end) of every unfinished part, in list order.
std::vector<OffsetRange> remaining_of(const std::vector<Part>& parts);
std::uint64_t total_length(const std::vector<OffsetRange>& ranges);
// How far from its first byte the file needs nothing more from any part.
std::uint64_t complete_start(const std::vector<Part>& parts, std::uint64_t size);

// What a claiming worker knows besides the parts.
struct ClaimInputs {
  std::uint64_t min_piece = 262144;
  std::uint64_t block = 0;
  std::uint64_t peak_speed = 0;  // bytes per second per connection
  std::uint64_t latency_us = 0;
  double my_speed = 0;           // speed of this worker's last part, 0 = none
  SteadyClock::time_point now{};
};

// Claims the first idle unfinished part, or splits a new part off the running
// part that would finish last. Gives the index of the claimed part (now
// active), or nothing when there is no work worth taking.
std::optional<std::size_t> claim_part(std::vector<Part>& parts, const ClaimInputs& in);

// The ranges of the bad blocks, ascending, neighbours joined.
std::vector<OffsetRange> repair_ranges(const std::vector<std::uint64_t>& bad_blocks, std::uint64_t block,
                                     std::uint64_t size);

// One fraction in 0..1 per cell: how much of the cell's bytes are in place.
std::vector<float> segment_map(const std::vector<PartSnapshot>& parts, std::uint64_t total, std::size_t cells);
std::vector<float> segment_map(const Progress& progress, std::size_t cells);

}  // namespace kvd
