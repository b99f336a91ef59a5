#pragma once
// The HTTP agent of one download target and the requests made with it. Every status
// comes back as a response; only transport failures are errors.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "download/options.h"
#include "http/client.h"

namespace kvd {

using HttpResponse = http::Response;

// Inclusive byte offsets (start, end), as HTTP ranges count.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// A handle: copies share the client configuration, connector chain and connection pool.
class HttpAgent {
 public:
  explicit HttpAgent(std::shared_ptr<const http::Client> client, std::optional<Error> unusable = std::nullopt)
      : client_(std::move(client)), unusable_(std::move(unusable)) {}
  const http::Client& client() const { return *client_; }
  const http::ClientConfig& config() const { return client_->config(); }
  // Why every request of this agent fails at once (a proxy text that cannot be read).
  const std::optional<Error>& unusable() const { return unusable_; }

 private:
  std::shared_ptr<const http::Client> client_;
  std::optional<Error> unusable_;
};

// A proxy text that cannot be read never gives a direct connection: every request of
// the agent fails with its error instead.
HttpAgent make_agent(std::string_view url, const DownloadOptions& options);

bool wants_windows_auth(const DownloadOptions& options);

// One GET with `headers` in their order, then "Range: bytes=a-b" when given, then `extra`.
Result<HttpResponse> build_request(const HttpAgent& agent, std::string_view url, std::span<const Header> headers,
                                   std::optional<ByteRange> range, const std::optional<Header>& extra = std::nullopt,
                                   std::stop_token stop = {});

// One GET with the options' headers; a 401 or 407 gets the integrated sign-in when the
// options allow it (see net/sign_in.h). `stop` (a download's stop flag), when given, ends
// a request still connecting or waiting for its answer with Error::cancelled() soon after
// it is set; the body's reads are cut through the response's interrupter instead.
Result<HttpResponse> send_request(const HttpAgent& agent, std::string_view url, const DownloadOptions& options,
                                  std::optional<ByteRange> range, std::stop_token stop = {});

// A request's failure that no further attempt can mend: an address that cannot be valid,
// a redirect loop, a head that cannot be read as HTTP, a header that cannot be sent, a
// certificate that does not verify. Waiting for it only delays the error.
bool cannot_succeed(const Error& e);

// Every value of `name` in the order received, unchanged; values that are not visible
// ASCII (or tab) are skipped.
std::vector<std::string> auth_header_values(const HttpResponse& response, std::string_view name);

}  // namespace kvd
