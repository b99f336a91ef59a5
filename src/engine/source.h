#pragma once
// What the engine's transfer loops ask of a source: one request that gives a
// status, headers and a body to pull. HTTP goes through the agent; FTP has
// its own opener. A download's stop ends blocked reads through StopHooks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "download/options.h"
#include "engine/probe.h"
#include "net/agent.h"

namespace kvd {

// Hooks that cut a download's blocked reads short. A hook added after fire()
// runs at once; once remove() returns, its hook will not run.
class StopHooks {
 public:
  using Hook = std::function<void()>;
  std::uint64_t add(Hook hook);  // 0 when the hook already ran
  void remove(std::uint64_t id);
  void fire();
  bool fired() const;

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::uint64_t next_ = 1;
  std::vector<std::pair<std::uint64_t, Hook>> hooks_;
};

class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to out.size() bytes; 0 at the end. A failed read is err.net with its text.
  virtual Result<std::size_t> read(std::span<unsigned char> out) = 0;
  // A read would answer without waiting; false when the source cannot tell.
  virtual bool ready() { return false; }
  // Callable from another thread while read() blocks; later reads fail.
  virtual std::function<void()> interrupter() = 0;
};

struct Answer {
  int status = 0;     // HTTP status; 0 for a data stream without one (FTP)
  HeaderText header;  // lower-case names; values with bytes outside visible ASCII are absent
  std::unique_ptr<BodyReader> body;
};

// A header value as the engine reads it: absent unless it is all visible ASCII or tabs.
std::optional<std::string> header_text(const http::Headers& headers, std::string_view lower_name);

// send_request wrapped as an Answer.
Result<Answer> http_answer(const HttpAgent& agent, std::string_view url, const DownloadOptions& options,
                           std::optional<ByteRange> range, const std::atomic<bool>* stop = nullptr);

// While alive, a stop of the download interrupts the body's reads.
class StopGuard {
 public:
  StopGuard(StopHooks* hooks, BodyReader& body);
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

 private:
  StopHooks* hooks_;
  std::uint64_t id_ = 0;
};

// An FTP data stream from `offset`; its end counts only after the server confirmed the file.
// A set `stop` ends the opening with Error::cancelled().
Result<std::unique_ptr<BodyReader>> open_ftp_stream(const std::string& url, const DownloadOptions& options,
                                                    std::uint64_t offset, const std::atomic<bool>* stop = nullptr);

}  // namespace kvd
