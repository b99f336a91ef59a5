#pragma once
// One ordered list of media items (initialisation section, then segments) into
// one data file: fetched by up to 8 worker threads, written strictly in order by
// the calling thread, resumable from the State file beside it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "download/options.h"
#include "hls/crypto.h"
#include "hls/fetch.h"
#include "hls/playlist.h"

namespace kvd::hls {

// Byte counts of the other runs of the same download, for the progress totals.
struct ProgressBase {
  std::uint64_t before = 0;    // finished by earlier runs
  std::uint64_t estimate = 0;  // this run's size while nothing of it is known
  std::uint64_t after = 0;     // the runs still to come
};

inline constexpr std::size_t MAX_WORKERS = 8;
// The run's memory bound: fetched bytes held for the writer, stored or still arriving.
// Beyond it no new item starts ahead of the writer, and an arriving one goes to a
// scratch file instead.
inline constexpr std::uint64_t HOLD_BACK_BYTES = 256ull << 20;

// An item held in memory, in pieces of at most 1 MiB: it grows without being copied,
// so what it occupies is what it holds.
struct Held {
  static constexpr std::size_t PIECE = 1 << 20;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::uint64_t length = 0;
  void append(std::span<const std::uint8_t> bytes);
};

// An item that went straight into the data file at the writer's position.
struct Streamed {
  std::uint64_t length = 0;
};
// An item kept in a scratch file beside the data file, for the writer to copy.
struct Spilled {
  File file;
  std::uint64_t length = 0;
};
using ItemResult = std::variant<Held, Streamed, Spilled, Error>;

struct SegmentRun {
  std::vector<const Segment*> items;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t written = 0;            // under mutex: the index the writer needs next
  std::uint64_t write_offset = 0;     // under mutex: where that item starts in the file
  std::map<std::size_t, ItemResult> results;  // under mutex
  std::atomic<std::uint64_t> buffered{0};  // in memory: stored results and items arriving
  // Requested by the download's stop and by the first failure: every fetch of the run
  // and every wait of its workers ends at once.
  std::stop_source halt;
  std::size_t workers = 1;
  const File* data = nullptr;
  std::filesystem::path scratch_folder;  // the data file's folder
};

struct KeyCache {
  std::mutex mutex;
  std::map<std::string, AesKey, std::less<>> keys;
};

// The body of a worker thread.
void hls_segment_worker(SegmentRun& run, const SegmentFetcher& fetcher, KeyCache& keys, Progress& progress);

// The key of an item, from the cache or fetched once (64 bytes at most, exactly 16 used).
Result<AesKey> segment_key(const SegmentFetcher& fetcher, KeyCache& keys, const SegmentKey& key);

// The data file's final length, or the error that ended the run (the data and
// resume files stay for the next attempt).
Result<std::uint64_t> download_segments(std::string_view url, const MediaPlaylist& playlist,
                                        const std::filesystem::path& data_path,
                                        const std::filesystem::path& state_path, const DownloadOptions& options,
                                        Progress& progress, ProgressBase totals);

// The number of worker threads for `connections` and `pending` items.
std::size_t worker_count(std::size_t connections, std::size_t pending);

// E of the progress total: the bytes in place, or what the items done so far promise.
std::uint64_t size_estimate(std::uint64_t bytes, std::uint64_t done, std::uint64_t count, std::uint64_t estimate);

}  // namespace kvd::hls
