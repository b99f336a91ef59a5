#include "engine/verify.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "engine/segments.h"

namespace kvd {
namespace {

// Blocks in flight between the readers and the whole-file hash.
constexpr std::uint64_t BUFFER_BUDGET = 8u << 20;
constexpr std::size_t MIN_SLOTS = 4, MAX_SLOTS = 16;
// Reads of blocks that only need their own hash: a huge block costs no more memory.
constexpr std::size_t CHUNK = 1u << 20;

// The whole-file hash runs alone on the caller's thread and sets the pace; the
// readers each read a block and hash it, and must stay ahead of it on a busy
// machine without crowding it off its core.
std::size_t reader_count() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(cores / 4, std::min<std::size_t>(4, cores));
}

// One read of the file: blocks [0, recheck) are only hashed on their own;
// blocks [first, last) are hashed on their own and meet the whole-file hash in order.
struct Reads {
  std::uint64_t recheck = 0;
  std::uint64_t first = 0, last = 0;
};

struct ReadEnd {
  std::uint64_t whole_blocks = 0;  // blocks from `first` that met the whole-file hash
  bool stopped = false;
};

// Gives every block's own hash to `own` (under a lock, in any order) and adds
// the blocks that met `whole` to `counted` when given. Looks at `stop` before
// every read and ends between blocks once it holds.
Result<ReadEnd> read_blocks(const File& file, std::uint64_t size, std::uint64_t block, Reads reads, Sha256& whole,
                            const std::function<void(std::uint64_t, const Sha256Digest&)>& own,
                            const std::function<bool()>& stop, std::atomic<std::uint64_t>* counted,
                            std::vector<std::unique_ptr<unsigned char[]>>& slots) {
  const std::uint64_t in_order = reads.last > reads.first ? reads.last - reads.first : 0;
  const std::uint64_t slot_count =
      std::clamp<std::uint64_t>(BUFFER_BUDGET / std::max<std::uint64_t>(block, 1), MIN_SLOTS, MAX_SLOTS);
  const std::size_t used = static_cast<std::size_t>(std::min(in_order, slot_count));
  while (slots.size() < used)
    slots.push_back(std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(std::min(block, size))));
  auto length = [&](std::uint64_t b) { return static_cast<std::size_t>(std::min(block, size - b * block)); };

  std::mutex m;
  std::condition_variable readers_cv, whole_cv;
  std::vector<std::size_t> free_slots;
  for (std::size_t k = 0; k < used; ++k) free_slots.push_back(k);
  std::map<std::uint64_t, std::size_t> ready;  // block -> slot, read and waiting for the whole-file hash
  std::uint64_t next_in_order = reads.first, next_recheck = 0;
  std::optional<std::error_code> failure;
  bool quit = false;  // a stop, a failed read, or a thread that could not be started
  bool saw_stop = false;
  const std::uint64_t end = reads.first + in_order;

  auto end_all = [&](std::optional<std::error_code> e) {
    {
      std::lock_guard lock(m);
      if (e && !failure) failure = e;
      quit = true;
    }
    readers_cv.notify_all();
    whole_cv.notify_all();
  };

  auto reader = [&] {
    Sha256 h;
    std::vector<unsigned char> own_buffer;
    while (true) {
      std::uint64_t b = 0;
      std::optional<std::size_t> slot;
      {
        std::unique_lock lock(m);
        // Blocks the whole-file hash waits for come first; the others fill the gaps.
        readers_cv.wait(lock, [&] {
          return quit || next_recheck < reads.recheck || next_in_order >= end || !free_slots.empty();
        });
        if (quit) return;
        if (next_in_order < end && !free_slots.empty()) {
          slot = free_slots.back();
          free_slots.pop_back();
          b = next_in_order++;
          if (next_in_order == end) readers_cv.notify_all();
        } else if (next_recheck < reads.recheck) {
          b = next_recheck++;
        } else {
          return;
        }
      }
      if (stop()) {
        {
          std::lock_guard lock(m);
          saw_stop = true;
        }
        return end_all(std::nullopt);
      }
      const std::size_t len = length(b);
      IoStatus st;
      if (slot) {
        st = file.read_exact_at(b * block, std::span(slots[*slot].get(), len));
        if (st) h.update(std::span<const unsigned char>(slots[*slot].get(), len));
      } else {
        own_buffer.resize(std::min(len, CHUNK));
        for (std::size_t off = 0; st && off < len; off += own_buffer.size()) {
          const std::size_t k = std::min(own_buffer.size(), len - off);
          st = file.read_exact_at(b * block + off, std::span(own_buffer.data(), k));
          if (st) h.update(std::span<const unsigned char>(own_buffer.data(), k));
        }
      }
      if (!st) return end_all(st.error());
      const Sha256Digest d = h.finish();
      {
        std::lock_guard lock(m);
        own(b, d);
        if (slot) ready.emplace(b, *slot);
      }
      if (slot)
        whole_cv.notify_one();
      else if (counted)
        counted->fetch_add(len);
    }
  };

  std::vector<std::jthread> threads;
  struct AtExit {
    decltype(end_all)& fn;
    ~AtExit() { fn(std::nullopt); }
  };
  // Declared after the threads, so it runs before they are joined.
  AtExit at_exit{end_all};
  const std::uint64_t blocks = in_order + reads.recheck;
  const std::size_t readers = static_cast<std::size_t>(std::min<std::uint64_t>(reader_count(), std::max<std::uint64_t>(blocks, 1)));
  for (std::size_t r = 0; r < readers; ++r) threads.emplace_back(reader);

  ReadEnd done;
  for (std::uint64_t b = reads.first; b < end; ++b) {
    std::size_t k;
    {
      std::unique_lock lock(m);
      whole_cv.wait(lock, [&] { return quit || ready.contains(b); });
      if (!ready.contains(b)) break;
      k = ready.extract(b).mapped();
    }
    whole.update(std::span<const unsigned char>(slots[k].get(), length(b)));
    ++done.whole_blocks;
    if (counted) counted->fetch_add(length(b));
    {
      std::lock_guard lock(m);
      free_slots.push_back(k);
    }
    readers_cv.notify_one();
  }
  for (auto& t : threads) t.join();
  if (failure) return fail(map_io_error(*failure));
  done.stopped = saw_stop;
  return done;
}

}  // namespace

Result<BlockCheck> check_blocks(const File& file, std::uint64_t size, std::uint64_t block,
                                const std::vector<std::string>& hashes, Progress& progress) {
  return FileCheck(size, block).finish(file, hashes, progress);
}

FileCheck::FileCheck(std::uint64_t size, std::uint64_t block)
    : size_(size), block_(block), taken_(static_cast<std::size_t>(block_count(size, block))) {}

void FileCheck::start_over() {
  whole_ = Sha256();
  next_ = 0;
  gave_up_ = false;
}

std::uint64_t FileCheck::taken_in() const { return std::min(size_, next_ * block_); }

void FileCheck::take_in(const File& file, std::uint64_t ready, std::stop_token stop) {
  const std::uint64_t n = taken_.size();
  const std::uint64_t last = ready >= size_ ? n : std::min(n, ready / std::max<std::uint64_t>(block_, 1));
  if (gave_up_ || next_ >= last || stop.stop_requested()) return;
  auto r = read_blocks(
      file, size_, block_, {0, next_, last}, whole_,
      [this](std::uint64_t b, const Sha256Digest& d) { taken_[b] = d; }, [&] { return stop.stop_requested(); },
      nullptr, slots_);
  if (!r) {
    start_over();
    gave_up_ = true;
    return;
  }
  next_ += r->whole_blocks;
}

Result<BlockCheck> FileCheck::finish(const File& file, const std::vector<std::string>& hashes, Progress& progress) {
  const std::uint64_t n = taken_.size();
  std::vector<std::uint64_t> bad;
  bool changed = false;
  auto own = [&](std::uint64_t b, const Sha256Digest& d) {
    if (b < next_ && d != taken_[b]) changed = true;
    if (b < hashes.size() && !hashes[b].empty() && hex_lower(d) != hashes[b]) bad.push_back(b);
  };
  auto stopped = [&] { return progress.stop.load(); };
  auto r = read_blocks(file, size_, block_, {next_, next_, n}, whole_, own, stopped, &progress.verified, slots_);
  if (r && !r->stopped && changed) {
    // Changed since it was taken in: hashed afresh, from the start.
    progress.verified.store(0);
    start_over();
    bad.clear();
    r = read_blocks(file, size_, block_, {0, 0, n}, whole_, own, stopped, &progress.verified, slots_);
  }
  std::string file_hash = hex_lower(whole_.finish());
  start_over();
  if (!r) return fail(r.error());
  if (r->stopped) return fail(Error::cancelled());
  std::sort(bad.begin(), bad.end());
  return BlockCheck{std::move(file_hash), std::move(bad)};
}

}  // namespace kvd
