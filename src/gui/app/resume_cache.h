#pragma once
// What the resume files of downloads that do not run say is still missing, for
// the segment map. A file is read on a thread of its own, never on the one that
// draws; the answer is kept per download and read again only once the row's
// done count, status or size has changed since.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gui/jobs/jobs.h"
#include "gui/store/downloads.h"

namespace kvd::app {

struct ResumeRanges {
  // Empty when none are listed or the file is missing or cannot be read.
  std::vector<store::ByteRange> missing;
  std::uint64_t size = 0;  // the row's size when the file was read; 0 unknown
  friend bool operator==(const ResumeRanges&, const ResumeRanges&) = default;
};

class ResumeCache {
 public:
  explicit ResumeCache(jobs::ThreadStarter start = jobs::start_detached_thread) : start_(std::move(start)) {}
  ~ResumeCache();
  ResumeCache(const ResumeCache&) = delete;
  ResumeCache& operator=(const ResumeCache&) = delete;

  // The ranges as last read for the row. Asks for a read when there is none yet
  // or the row changed since, keeping the ranges of the last read until the new
  // ones are in; nothing before the first read of this download is in. `wake` is
  // called on the reader's thread once its ranges are in.
  const ResumeRanges* get(const store::Item& row, const std::function<void()>& wake);

  // Readers still running wake nobody from now on (their owner is going).
  void stop_waking();

  // Tests run the readers when they choose.
  void use_starter(jobs::ThreadStarter start) { start_ = std::move(start); }

  // Downloads kept at once; the one shown longest ago goes first.
  static constexpr std::size_t KEEP = 32;

 private:
  struct Key {
    std::uint64_t done = 0;
    store::ItemStatus status = store::ItemStatus::Queued;
    std::optional<std::uint64_t> size;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Read;  // one reader's hand-over
  struct Entry {
    Key key;  // of the last read asked for
    std::optional<ResumeRanges> ranges;
    std::shared_ptr<Read> pending;
    std::uint64_t used = 0;
  };
  void take_pending(Entry& e);
  void start_read(Entry& e, const store::Item& row, const std::function<void()>& wake);
  void forget_oldest(std::uint64_t keep_id);

  jobs::ThreadStarter start_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace kvd::app
