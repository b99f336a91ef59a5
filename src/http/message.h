#pragma once
// Request heads out, responses in. The HTTP/1.1 grammar work (Beast) stays inside
// message.cpp; the rest of the client sees only these types.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/pool.h"

namespace kvd::http {

// The request head with its final blank line; a `content_length` adds that header.
std::string format_request_head(std::string_view method, const Url& url, const std::vector<HeaderField>& headers,
                                std::optional<std::size_t> content_length);

struct ResponseHead {
  std::uint16_t status = 0;
  Headers headers;
};

// One response on one connection: its head, then its body pulled by the caller. A body
// read to its end hands a reusable connection back to the pool.
class Exchange {
 public:
  Exchange(TransportPtr transport, std::string pool_key, std::weak_ptr<Pool> pool, const ClientConfig& config);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Skips interim 1xx answers. Waits at most until `deadline` in all.
  Outcome<ResponseHead> read_head(Clock::time_point deadline);
  IoResult<std::size_t> read(std::span<char> buf);
  // A read would answer without waiting: bytes at hand, the end, or a failure.
  bool ready();
  bool finished() const;
  // Any response byte arrived (a failure without one on a reused connection may be retried).
  bool received_any() const;
  Interrupter interrupter() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::http
