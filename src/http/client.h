#pragma once
// Our HTTP/1.1 client: one request at a time per connection, redirects, a pool of
// kept-alive connections, and responses whose body is pulled by the caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/connector.h"

namespace kvd::http {

using namespace std::chrono_literals;

struct ClientConfig {
  std::optional<ProxyAddress> proxy;
  std::string user_agent;             // empty: no User-Agent header
  Duration read_timeout = 20s;        // the longest wait on any single read
  Duration connect_timeout = 20s;     // one connection attempt, TLS handshake included
  Duration head_timeout = 30s;        // from the request sent to the whole response head
  std::size_t max_redirects = 10;
  std::size_t max_idle = 10;
  std::size_t max_idle_per_host = 3;
  Duration idle_timeout = 15s;
  std::size_t max_head = 64 * 1024;
};

using HeaderField = std::pair<std::string, std::string>;

// Header fields in the order received; names compare without regard to ASCII case.
class Headers {
 public:
  Headers() = default;
  explicit Headers(std::vector<HeaderField> fields) : fields_(std::move(fields)) {}
  std::optional<std::string_view> get(std::string_view name) const;  // the first value
  // The first value when every byte is visible ASCII or tab; otherwise as if absent.
  std::optional<std::string_view> text(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<HeaderField>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<HeaderField> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<HeaderField> headers;  // sent in this order
  std::string body;                  // sent with Content-Length when not empty
  // A stop requested on it ends the request at once wherever it waits: still connecting
  // (proxy steps and TLS included), sending or waiting for its answer (FailureKind::Cancelled),
  // or reading its body (IoError::cancelled).
  std::stop_token stop;
};

class Exchange;  // a connection carrying one response's body

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();  // an unread body closes its connection; a finished one goes to the pool

  std::uint16_t status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // The address answered after all redirects.
  const std::string& final_url() const { return final_url_; }

  // Up to buf.size() body bytes; 0 once the body has ended. Each read waits at most the
  // agent's per-read time-out (std::errc::timed_out).
  IoResult<std::size_t> read(std::span<char> buf);
  // A read would answer without waiting (bytes at hand, the end, or a failure).
  bool ready();
  // The rest of the body; more than `limit` bytes fails with IoError::body_too_large.
  IoResult<std::string> read_all(std::optional<std::size_t> limit = std::nullopt);
  // Reads and drops up to `limit` bytes so the connection can be reused; errors are ignored.
  void discard(std::size_t limit);
  bool finished() const;
  // Ends a read in progress from another thread; later reads fail.
  Interrupter interrupter() const;

 private:
  friend class Client;
  Response(std::uint16_t status, Headers headers, std::string final_url, std::unique_ptr<Exchange> body);
  std::uint16_t status_ = 0;
  Headers headers_;
  std::string final_url_;
  std::unique_ptr<Exchange> body_;
};

class Pool;

// Thread-safe: copies of an agent share one Client; each request gets its own connection.
class Client {
 public:
  Client(ClientConfig config, ConnectorChain chain);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Follows redirects; every status comes back as a response. A header name or value
  // (the configured user agent's included) with a control byte is refused before
  // anything is sent.
  Outcome<Response> send(Request request) const;

  const ClientConfig& config() const { return config_; }
  // Idle connections kept right now (tests).
  std::size_t idle_connections() const;

 private:
  Outcome<Response> send_once(const Request& request, const Url& url) const;
  ClientConfig config_;
  ConnectorChain chain_;
  std::shared_ptr<Pool> pool_;
};

// A Cookie, Authorization or Referer (and a Proxy-Authorization or Host set by hand) was given
// for the origin of `given_for`: it goes with a request to `to` only on the same scheme, host
// and port. Every other header stays.
void keep_for_origin(std::vector<HeaderField>& headers, const Url& given_for, const Url& to);
// The same for addresses as written; one that cannot be read is another origin.
void keep_for_origin(std::vector<HeaderField>& headers, std::string_view given_for, std::string_view to);

// ASCII case-insensitive comparison, as header names compare.
bool iequals_ascii(std::string_view a, std::string_view b);
// Every byte is 0x20..0x7E or tab.
bool is_visible_ascii(std::string_view s);

// True when `name` is a valid header name and `value` holds no CR, LF, NUL or other
// control byte but tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);
// The failure a request with this header gets, or nothing when the header is valid.
std::optional<Failure> header_failure(std::string_view name, std::string_view value);

}  // namespace kvd::http
