#pragma once
// What the engine's transfer loops ask of a source: one request that gives a
// status, headers and a body to pull. HTTP goes through the agent; FTP has
// its own opener. The connections watch the download's stop token, so a stop ends
// blocked reads at once.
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
#include "http/client.h"
#include "net/agent.h"

namespace kvd {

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
                           std::optional<ByteRange> range, std::stop_token stop = {});

// An FTP data stream from `offset`; its end counts only after the server confirmed the file.
// A stop on `stop` ends the opening with Error::cancelled(), and later reads at once.
Result<std::unique_ptr<BodyReader>> open_ftp_stream(const std::string& url, const DownloadOptions& options,
                                                    std::uint64_t offset, std::stop_token stop = {});

}  // namespace kvd
