#include "gui/app/resume_cache.h"

#include <mutex>

namespace kvd::app {

struct ResumeCache::Read {
  std::mutex m;
  std::optional<ResumeRanges> result;
  std::function<void()> wake;  // cleared once nobody waits for the answer

  void forget() {
    std::lock_guard lock(m);
    wake = nullptr;
  }
};

ResumeCache::~ResumeCache() {
  // A reader may outlive us; it must not wake a window that is gone.
  stop_waking();
}

void ResumeCache::stop_waking() {
  for (auto& [id, e] : entries_)
    if (e.pending) e.pending->forget();
}

void ResumeCache::take_pending(Entry& e) {
  if (!e.pending) return;
  // Released only after the unlock: the last owner must not free a locked mutex.
  std::shared_ptr<Read> done;
  std::lock_guard lock(e.pending->m);
  if (!e.pending->result) return;
  e.ranges = std::move(e.pending->result);
  done = std::move(e.pending);
}

void ResumeCache::start_read(Entry& e, const store::Item& row, const std::function<void()>& wake) {
  e.key = Key{row.done, row.status, row.size};
  auto read = std::make_shared<Read>();
  read->wake = wake;
  std::uint64_t size = row.size.value_or(0);
  bool started = start_([read, dest = row.dest, size] {
    ResumeRanges ranges{store::resume_missing_ranges(dest).value_or(std::vector<store::ByteRange>{}), size};
    // Under the lock: the cache clears `wake` under it before its owner goes.
    std::lock_guard lock(read->m);
    read->result = std::move(ranges);
    if (read->wake) read->wake();
  });
  if (started) {
    e.pending = std::move(read);
  } else {
    // No thread to read with: the map shows nothing missing rather than asking every frame.
    e.ranges = ResumeRanges{{}, size};
  }
}

void ResumeCache::forget_oldest(std::uint64_t keep_id) {
  while (entries_.size() > KEEP) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first != keep_id && (oldest == entries_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == entries_.end()) return;
    if (oldest->second.pending) oldest->second.pending->forget();
    entries_.erase(oldest);
  }
}

const ResumeRanges* ResumeCache::get(const store::Item& row, const std::function<void()>& wake) {
  auto [it, added] = entries_.try_emplace(row.id);
  Entry& e = it->second;
  e.used = ++uses_;
  if (added) forget_oldest(row.id);
  take_pending(e);
  // One read in flight per download: a change seen meanwhile is read after it.
  if (!e.pending && (!e.ranges || e.key != Key{row.done, row.status, row.size})) start_read(e, row, wake);
  return e.ranges ? &*e.ranges : nullptr;
}

}  // namespace kvd::app
