#pragma once
// What the caller hands the engine for one download, and the live record the
// engine shares with the caller while it runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/version.h"

namespace kvd {

using Header = std::pair<std::string, std::string>;
using Duration = std::chrono::nanoseconds;
// The largest duration: turns renewal of slow connections off.
inline constexpr Duration NEVER = Duration::max();

struct DownloadOptions {
  std::string user_agent = std::string("MarluneDownloadManager/") + VERSION;
  std::vector<Header> headers;
  std::vector<std::string> mirrors;
  std::optional<std::string> sha256;
  std::optional<std::string> proxy;
  std::optional<std::string> pac_url;  // present and empty: automatic discovery
  std::optional<std::string> win_auth_sites;
  Duration renew_period = std::chrono::seconds(3);
  Duration timeout = std::chrono::seconds(20);
  std::size_t connections = 8;  // 0 is taken as 1
  std::uint64_t min_piece = 262144;
  std::uint64_t speed_limit = 0;  // bytes per second, 0 = unlimited
  double slow_fraction = 0.25;
  std::uint32_t retries = 8;
  bool auto_connections = false;
  bool keep_server_date = false;
  bool relinked = false;
};

struct PartSnapshot {
  std::uint64_t start = 0;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  bool active = false;
  friend bool operator==(const PartSnapshot&, const PartSnapshot&) = default;
};

// The stop request of one download, as the caller sees it: setting it (a button, Ctrl+C)
// requests the stop, and every engine loop and blocked wait learns of it through the
// token, at once: a blocked socket wait or pause ends, no one polls.
class StopFlag {
 public:
  // true requests the stop. false starts over with a flag not set: only while no download
  // uses this record.
  void store(bool stop) {
    if (stop)
      source_.request_stop();
    else if (source_.stop_requested())
      source_ = std::stop_source();
  }
  StopFlag& operator=(bool stop) {
    store(stop);
    return *this;
  }
  bool load() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

struct FinalDest {
  std::string path;
  unsigned char flag = 0;  // meaning belongs to the streaming engine
};

// Shared by the caller and every engine thread (std::shared_ptr). Counters are
// independent atomics: reading two of them is not one snapshot.
struct Progress {
  using Counter = std::atomic<std::uint64_t>;

  std::vector<PartSnapshot> parts_copy() const {
    std::lock_guard lock(parts_mutex);
    return parts;
  }
  void set_parts(std::vector<PartSnapshot> p) {
    std::lock_guard lock(parts_mutex);
    parts = std::move(p);
  }
  std::optional<std::string> file_hash_copy() const {
    std::lock_guard lock(file_hash_mutex);
    return file_hash;
  }
  void set_file_hash(std::string h) {
    std::lock_guard lock(file_hash_mutex);
    file_hash = std::move(h);
  }
  std::optional<FinalDest> final_dest_copy() const {
    std::lock_guard lock(final_dest_mutex);
    return final_dest;
  }
  std::optional<FinalDest> take_final_dest() {
    std::lock_guard lock(final_dest_mutex);
    return std::exchange(final_dest, std::nullopt);
  }
  void set_final_dest(FinalDest d) {
    std::lock_guard lock(final_dest_mutex);
    final_dest = std::move(d);
  }

  mutable std::mutex parts_mutex;
  std::vector<PartSnapshot> parts;
  mutable std::mutex file_hash_mutex;
  std::optional<std::string> file_hash;

  Counter downloaded{0};
  Counter sampled_bytes{0};
  Counter total{0};
  Counter active{0};
  Counter connections{0};
  Counter renewals{0};
  Counter requests{0};
  Counter server_limit_hits{0};
  Counter verified{0};
  Counter repaired{0};
  Counter mirrors{0};
  Counter failed_mirrors{0};

  mutable std::mutex final_dest_mutex;
  std::optional<FinalDest> final_dest;

  StopFlag stop;
  std::atomic<bool> verifying{false};
  // A stream's segments or tracks are being joined into the result.
  std::atomic<bool> merging{false};

  bool stopped() const { return stop.load(); }
};

using ProgressPtr = std::shared_ptr<Progress>;

}  // namespace kvd
