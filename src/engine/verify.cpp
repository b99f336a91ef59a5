#include "engine/verify.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "base/sha256.h"
#include "engine/segments.h"

namespace kvd {
namespace {

// Blocks in flight between the reader and the hashers.
constexpr std::uint64_t BUFFER_BUDGET = 8u << 20;
constexpr std::size_t MIN_SLOTS = 4, MAX_SLOTS = 16;

// The whole-file hash runs alone and sets the pace; the block checks run
// beside it at the same speed per thread. Four keep them off the critical path
// on a busy machine (two did not); more only crowd the whole-file hash off its
// core, so they grow with the machine slowly, and stay fewer than the blocks in flight.
std::size_t checker_count(std::size_t slots) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::max<std::size_t>(cores / 4, std::min<std::size_t>(4, cores));
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(1, slots - 1));
}

struct Slot {
  std::vector<unsigned char> data;
  std::uint64_t block = 0;
  std::size_t len = 0;
  int users = 0;  // hashers that still read the slot
};

}  // namespace

// The whole-file hash cannot be split, so it gets a thread of its own and sets
// the pace; this thread reads ahead and the block checks run beside it.
Result<BlockCheck> check_blocks(const File& file, std::uint64_t size, std::uint64_t block,
                                const std::vector<std::string>& hashes, Progress& progress) {
  const std::uint64_t n = block_count(size, block);
  const std::uint64_t slot_count =
      std::clamp<std::uint64_t>(BUFFER_BUDGET / std::max<std::uint64_t>(block, 1), MIN_SLOTS, MAX_SLOTS);
  std::vector<Slot> slots(static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, slot_count)));
  for (auto& s : slots) s.data.resize(static_cast<std::size_t>(std::min(block, size)));

  std::mutex m;
  std::condition_variable in_order_cv, to_check_cv, free_cv;
  std::deque<std::size_t> free_slots, in_order, to_check;
  for (std::size_t k = 0; k < slots.size(); ++k) free_slots.push_back(k);
  bool no_more = false;
  std::vector<std::uint64_t> bad;

  auto release = [&](std::size_t k) {  // under m
    if (--slots[k].users == 0) {
      free_slots.push_back(k);
      free_cv.notify_one();
    }
  };
  // Next slot of a queue, or none once the reader is done and the queue is empty.
  auto next = [&](std::deque<std::size_t>& queue, std::condition_variable& cv) -> std::optional<std::size_t> {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !queue.empty() || no_more; });
    if (queue.empty()) return std::nullopt;
    std::size_t k = queue.front();
    queue.pop_front();
    return k;
  };

  Sha256 whole;
  std::vector<std::jthread> threads;
  // Runs on every way out, also when a thread could not be started.
  auto end_of_input = [&] {
    {
      std::lock_guard lock(m);
      no_more = true;
    }
    in_order_cv.notify_all();
    to_check_cv.notify_all();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  };
  struct AtExit {
    decltype(end_of_input)& fn;
    ~AtExit() { fn(); }
  } at_exit{end_of_input};
  threads.emplace_back([&] {
    while (auto k = next(in_order, in_order_cv)) {
      const Slot& s = slots[*k];
      whole.update(std::span<const unsigned char>(s.data.data(), s.len));
      progress.verified.fetch_add(s.len);
      std::lock_guard lock(m);
      release(*k);
    }
  });
  const std::size_t checkers = checker_count(slots.size());
  for (std::size_t c = 0; c < checkers; ++c) {
    threads.emplace_back([&] {
      Sha256 h;
      while (auto k = next(to_check, to_check_cv)) {
        const Slot& s = slots[*k];
        h.update(std::span<const unsigned char>(s.data.data(), s.len));
        const bool differs = hex_lower(h.finish()) != hashes[s.block];
        std::lock_guard lock(m);
        if (differs) bad.push_back(s.block);
        release(*k);
      }
    });
  }

  Status st;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (progress.stop.load()) {
      st = fail(Error::cancelled());
      break;
    }
    std::size_t k;
    {
      std::unique_lock lock(m);
      free_cv.wait(lock, [&] { return !free_slots.empty(); });
      k = free_slots.front();
      free_slots.pop_front();
    }
    Slot& s = slots[k];
    s.block = i;
    s.len = static_cast<std::size_t>(std::min(block, size - i * block));
    if (auto r = file.read_exact_at(i * block, std::span(s.data.data(), s.len)); !r) {
      st = fail(map_io_error(r.error()));
      break;
    }
    const bool check = i < hashes.size() && !hashes[i].empty();
    {
      std::lock_guard lock(m);
      s.users = check ? 2 : 1;
      in_order.push_back(k);
      if (check) to_check.push_back(k);
    }
    in_order_cv.notify_one();
    if (check) to_check_cv.notify_one();
  }
  end_of_input();
  if (!st) return fail(st.error());

  std::sort(bad.begin(), bad.end());
  return BlockCheck{hex_lower(whole.finish()), std::move(bad)};
}

}  // namespace kvd
