#pragma once
// The HTTP fetch of segments, initialisation sections and keys: byte ranges, a
// size cap, retries with back-off, cancellation, the shared speed limit and the
// credential rule.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "download/limiter.h"
#include "download/options.h"
#include "hls/crypto.h"
#include "hls/playlist.h"
#include "net/agent.h"

namespace kvd::hls {

inline constexpr std::uint64_t SEGMENT_CAP = 1ull << 30;
inline constexpr std::uint64_t LIVE_MAP_CAP = 64ull << 20;
inline constexpr std::uint64_t KEY_CAP = 64;
inline constexpr std::size_t READ_PIECE = 65536;

// The body reads in progress, so that a stop can end a read that waits on a
// silent server instead of waiting for its time-out.
class ReadRegistry {
 public:
  std::size_t add(std::function<void()> interrupt);
  void remove(std::size_t id);
  void interrupt_all();

 private:
  std::mutex mutex_;
  std::size_t next_ = 0;
  std::map<std::size_t, std::function<void()>> reads_;
};

// While it lives, a thread checks `cancelled` every 200 ms and ends the reads
// of `registry` once it answers true.
class CancelWatch {
 public:
  CancelWatch(ReadRegistry& registry, std::function<bool()> cancelled);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

struct SegmentFetcher {
  DownloadOptions foreign_options;  // without the headers that stay at the origin
  std::string origin;               // of the download address
  HttpAgent agent;
  const DownloadOptions* options = nullptr;
  Progress* progress = nullptr;
  SpeedLimiter* limiter = nullptr;
  std::function<bool()> cancelled;
  // The pause before attempt k (from 1) is this times 2^min(k, 5).
  std::chrono::milliseconds backoff_unit{500};
  std::shared_ptr<ReadRegistry> reads = std::make_shared<ReadRegistry>();
};

SegmentFetcher make_fetcher(std::string_view run_url, const DownloadOptions& options, Progress& progress,
                            SpeedLimiter& limiter, std::function<bool()> cancelled);

// Receives a body while it arrives. restart() comes before every attempt after
// the first; a failed write() ends the fetch with that error, without retries.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void restart() = 0;
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// `final_url`, when given, receives the address that answered, after redirects.
// A sink that decrypts first when the item has a key, and hands the plaintext to emit().
class PlainSink : public BodySink {
 public:
  explicit PlainSink(std::optional<CbcDecryptor>& decryptor) : decryptor_(decryptor) {}
  void restart() final;
  Status write(std::span<const std::uint8_t> bytes) final;
  // Checks the padding and emits the last plaintext.
  Status finish();

 protected:
  // Drops what this attempt produced so far.
  virtual void reset() = 0;
  virtual Status emit(std::span<const std::uint8_t> plain) = 0;

 private:
  std::optional<CbcDecryptor>& decryptor_;
};

Status fetch_segment_into(const SegmentFetcher& fetcher, std::string_view url, std::optional<ByteRange> range,
                          std::uint64_t cap, BodySink& sink, std::string* final_url = nullptr);

Result<std::vector<std::uint8_t>> fetch_segment(const SegmentFetcher& fetcher, std::string_view url,
                                                std::optional<ByteRange> range, std::uint64_t cap,
                                                std::string* final_url = nullptr);

// The unit of the retry pauses of fetchers made from now on (tests shorten it).
void set_retry_pause_unit(std::chrono::milliseconds unit);

}  // namespace kvd::hls
