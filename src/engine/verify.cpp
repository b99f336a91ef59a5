#include "engine/verify.h"

#include <algorithm>
#include <condition_variable>
#include <map>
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

// One check over the file: blocks from `start` on meet `whole` in order; the
// blocks before it were taken in already, so they are only read and compared
// with `taken`. `changed` tells whether one of them differs.
Result<BlockCheck> check_from(const File& file, std::uint64_t size, std::uint64_t block,
                              const std::vector<std::string>& hashes, Progress& progress, Sha256 whole,
                              std::uint64_t start, std::span<const Sha256Digest> taken, bool& changed) {
  const std::uint64_t n = block_count(size, block);
  start = std::min({start, n, static_cast<std::uint64_t>(taken.size())});
  const std::uint64_t slot_count =
      std::clamp<std::uint64_t>(BUFFER_BUDGET / std::max<std::uint64_t>(block, 1), MIN_SLOTS, MAX_SLOTS);
  std::vector<std::vector<unsigned char>> slots(static_cast<std::size_t>(std::min(n - start, slot_count)));
  for (auto& s : slots) s.resize(static_cast<std::size_t>(std::min(block, size)));
  auto length = [&](std::uint64_t b) { return static_cast<std::size_t>(std::min(block, size - b * block)); };

  std::mutex m;
  std::condition_variable readers_cv, whole_cv;
  std::vector<std::size_t> free_slots;
  for (std::size_t k = 0; k < slots.size(); ++k) free_slots.push_back(k);
  std::map<std::uint64_t, std::size_t> ready;  // block -> slot, read and waiting for the whole-file hash
  std::uint64_t next_in_order = start, next_taken = 0;
  std::optional<Error> failure;
  bool quit = false;  // on every way out, also when a thread could not be started
  std::vector<std::uint64_t> bad;
  changed = false;

  auto give_up = [&](Error e) {
    {
      std::lock_guard lock(m);
      if (!failure) failure = std::move(e);
    }
    readers_cv.notify_all();
    whole_cv.notify_all();
  };

  auto reader = [&] {
    Sha256 h;
    std::vector<unsigned char> own;
    while (true) {
      std::uint64_t b = 0;
      std::optional<std::size_t> slot;
      {
        std::unique_lock lock(m);
        // Blocks the whole-file hash waits for come first; the others fill the gaps.
        readers_cv.wait(lock, [&] {
          return failure || quit || next_taken < start || next_in_order >= n || !free_slots.empty();
        });
        if (failure || quit) return;
        if (next_in_order < n && !free_slots.empty()) {
          slot = free_slots.back();
          free_slots.pop_back();
          b = next_in_order++;
          if (next_in_order == n) readers_cv.notify_all();
        } else if (next_taken < start) {
          b = next_taken++;
        } else {
          return;
        }
      }
      if (progress.stop.load()) return give_up(Error::cancelled());
      const std::size_t len = length(b);
      IoStatus st;
      if (slot) {
        st = file.read_exact_at(b * block, std::span(slots[*slot].data(), len));
        if (st) h.update(std::span<const unsigned char>(slots[*slot].data(), len));
      } else {
        own.resize(std::min(len, CHUNK));
        for (std::size_t off = 0; st && off < len; off += own.size()) {
          const std::size_t k = std::min(own.size(), len - off);
          st = file.read_exact_at(b * block + off, std::span(own.data(), k));
          if (st) h.update(std::span<const unsigned char>(own.data(), k));
        }
      }
      if (!st) return give_up(map_io_error(st.error()));
      const Sha256Digest d = h.finish();
      const bool differs = b < hashes.size() && !hashes[b].empty() && hex_lower(d) != hashes[b];
      {
        std::lock_guard lock(m);
        if (differs) bad.push_back(b);
        if (slot)
          ready.emplace(b, *slot);
        else if (d != taken[b])
          changed = true;
      }
      if (slot)
        whole_cv.notify_one();
      else
        progress.verified.fetch_add(len);
    }
  };

  std::vector<std::jthread> threads;
  struct AtExit {
    std::mutex& m;
    bool& quit;
    std::condition_variable& cv;
    ~AtExit() {
      {
        std::lock_guard lock(m);
        quit = true;
      }
      cv.notify_all();
    }
  };
  // Declared after the threads, so it runs before they are joined.
  AtExit at_exit{m, quit, readers_cv};
  const std::size_t readers = std::min<std::uint64_t>(reader_count(), std::max<std::uint64_t>(n, 1));
  for (std::size_t r = 0; r < readers; ++r) threads.emplace_back(reader);

  for (std::uint64_t b = start; b < n; ++b) {
    std::size_t k;
    {
      std::unique_lock lock(m);
      whole_cv.wait(lock, [&] { return failure || ready.contains(b); });
      whole_cv.wait(lock, [&] { return failure || ready.contains(b); });
      if (failure) break;
      k = ready.extract(b).mapped();
    }
    whole.update(std::span<const unsigned char>(slots[k].data(), length(b)));
    progress.verified.fetch_add(length(b));
    {
      std::lock_guard lock(m);
      free_slots.push_back(k);
    }
    readers_cv.notify_one();
  }
  for (auto& t : threads) t.join();
  if (failure) return fail(std::move(*failure));

  std::sort(bad.begin(), bad.end());
  return BlockCheck{hex_lower(whole.finish()), std::move(bad)};
}

}  // namespace

Result<BlockCheck> check_blocks(const File& file, std::uint64_t size, std::uint64_t block,
                                const std::vector<std::string>& hashes, Progress& progress) {
  bool changed = false;
  return check_from(file, size, block, hashes, progress, Sha256(), 0, {}, changed);
}

FileCheck::FileCheck(std::uint64_t size, std::uint64_t block)
    : size_(size), block_(block), taken_(static_cast<std::size_t>(block_count(size, block))) {}

void FileCheck::start_over() {
  whole_ = Sha256();
  one_ = Sha256();
  next_ = 0;
}

std::uint64_t FileCheck::taken_in() const { return std::min(size_, next_ * block_); }

void FileCheck::take_in(const File& file, std::uint64_t ready, std::stop_token stop) {
  while (!gave_up_ && next_ < taken_.size() && !stop.stop_requested()) {
    const std::uint64_t first = next_ * block_;
    const std::size_t len = static_cast<std::size_t>(std::min(block_, size_ - first));
    if (first + len > ready) return;
    buffer_.resize(std::min(len, CHUNK));
    for (std::size_t off = 0; off < len; off += buffer_.size()) {
      const std::size_t k = std::min(buffer_.size(), len - off);
      if (!file.read_exact_at(first + off, std::span(buffer_.data(), k))) {
        start_over();
        gave_up_ = true;
        return;
      }
      const std::span<const unsigned char> bytes(buffer_.data(), k);
      one_.update(bytes);
      whole_.update(bytes);
    }
    taken_[next_++] = one_.finish();
  }
}

Result<BlockCheck> FileCheck::finish(const File& file, const std::vector<std::string>& hashes, Progress& progress) {
  bool changed = false;
  const std::uint64_t start = next_;
  auto r = check_from(file, size_, block_, hashes, progress, std::move(whole_), start, taken_, changed);
  start_over();
  gave_up_ = false;
  if (r && changed) {
    progress.verified.store(0);
    r = check_from(file, size_, block_, hashes, progress, Sha256(), 0, {}, changed);
  }
  return r;
}

}  // namespace kvd
