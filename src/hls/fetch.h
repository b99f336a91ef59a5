#pragma once
// The HTTP fetch of segments, initialisation sections and keys: byte ranges, a
// size cap, retries with back-off, cancellation, the shared speed limit and the
// credential rule.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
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

struct SegmentFetcher {
  std::string given_for;  // the download address: `options` were given for its origin
  HttpAgent agent;
  const DownloadOptions* options = nullptr;
  Progress* progress = nullptr;
  SpeedLimiter* limiter = nullptr;
  // A stop on it ends a fetch at once wherever it waits: connecting, reading, pausing.
  std::stop_token stop;
  // The pause before attempt k (from 1) is this times 2^min(k, 5).
  std::chrono::milliseconds backoff_unit{500};
};

SegmentFetcher make_fetcher(std::string_view run_url, const DownloadOptions& options, Progress& progress,
                            SpeedLimiter& limiter, std::stop_token stop);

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
