#include "http/client.h"

#include <algorithm>
#include <cerrno>

#include "http/io.h"
#include "http/message.h"
#include "http/pool.h"

namespace kvd::http {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_field(const std::vector<HeaderField>& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [&](const HeaderField& f) { return iequals_ascii(f.first, name); });
}

void remove_fields(std::vector<HeaderField>& fields, std::initializer_list<std::string_view> names) {
  std::erase_if(fields, [&](const HeaderField& f) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals_ascii(f.first, n); });
  });
}

void drop_origin_fields(std::vector<HeaderField>& headers) {
  remove_fields(headers, {"cookie", "authorization", "referer", "proxy-authorization", "host"});
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A name as a message shows it: bytes that are not visible ASCII as \xNN, so that none
// of them reaches a terminal or a list row.
std::string shown(std::string_view name) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string pool_key(const Url& url) { return url.scheme + "://" + url.host + ":" + std::to_string(url.port); }

// Bytes of a redirect's own body we read so its connection can serve the next leg.
constexpr std::size_t REDIRECT_DRAIN = 64 * 1024;

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lx = static_cast<unsigned char>(x), ly = static_cast<unsigned char>(y);
           if (lx >= 'A' && lx <= 'Z') lx = static_cast<unsigned char>(lx + 32);
           if (ly >= 'A' && ly <= 'Z') ly = static_cast<unsigned char>(ly + 32);
           return lx == ly;
         });
}

bool is_visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_tchar);
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::optional<Failure> header_failure(std::string_view name, std::string_view value) {
  if (!valid_header_name(name)) return Failure{FailureKind::BadHeader, "invalid header name \"" + shown(name) + "\"", 0};
  if (!valid_header_value(value)) {
    return Failure{FailureKind::BadHeader, "line break or control character in the value of " + shown(name), 0};
  }
  return std::nullopt;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (iequals_ascii(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::string_view> Headers::text(std::string_view name) const {
  auto value = get(name);
  if (value && !is_visible_ascii(*value)) return std::nullopt;
  return value;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (iequals_ascii(n, name)) out.emplace_back(v);
  }
  return out;
}

Response::Response(std::uint16_t status, Headers headers, std::string final_url, std::unique_ptr<Exchange> body)
    : status_(status), headers_(std::move(headers)), final_url_(std::move(final_url)), body_(std::move(body)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

IoResult<std::size_t> Response::read(std::span<char> buf) {
  if (!body_) return std::size_t{0};
  return body_->read(buf);
}

bool Response::ready() { return !body_ || body_->ready(); }

IoResult<std::string> Response::read_all(std::optional<std::size_t> limit) {
  std::string out;
  constexpr std::size_t STEP = 64 * 1024;
  while (true) {
    std::size_t want = STEP;
    if (limit) want = std::min(STEP, *limit - std::min(*limit, out.size()) + 1);
    std::size_t old = out.size();
    out.resize(old + want);
    auto n = read(std::span<char>(out.data() + old, want));
    out.resize(old + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (limit && out.size() > *limit) return std::unexpected(make_error_code(IoError::body_too_large));
  }
}

void Response::discard(std::size_t limit) {
  char buf[16 * 1024];
  std::size_t total = 0;
  while (total <= limit) {
    auto n = read(buf);
    if (!n || *n == 0) return;
    total += *n;
  }
}

bool Response::finished() const { return !body_ || body_->finished(); }

Interrupter Response::interrupter() const {
  if (!body_) return [] {};
  return body_->interrupter();
}

Client::Client(ClientConfig config, ConnectorChain chain)
    : config_(std::move(config)),
      chain_(std::move(chain)),
      pool_(std::make_shared<Pool>(config_.max_idle, config_.max_idle_per_host, config_.idle_timeout)) {}

Client::~Client() = default;

std::size_t Client::idle_connections() const { return pool_->idle(); }

Outcome<Response> Client::send(Request request) const {
  for (const auto& [name, value] : request.headers) {
    if (auto f = header_failure(name, value)) return std::unexpected(std::move(*f));
  }
  // The agent comes from the user too (the settings, a site rule).
  if (auto f = header_failure("User-Agent", config_.user_agent)) return std::unexpected(std::move(*f));
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(Failure{FailureKind::BadUrl, url.error().args().at(0), 0});

  // Whatever a step made of the cut (a proxy or TLS failure, say), it is a cancel.
  auto cancelled = [&] { return request.stop.stop_requested(); };
  for (std::size_t redirects = 0;; ++redirects) {
    if (cancelled()) return std::unexpected(Failure{FailureKind::Cancelled, "request cancelled", 0});
    auto response = send_once(request, *url);
    if (!response && cancelled()) return std::unexpected(Failure{FailureKind::Cancelled, "request cancelled", 0});
    if (!response) return response;
    if (!is_redirect(response->status())) return response;
    auto location = response->headers().get("location");
    if (!location) return response;
    // Only http and https are followed; anything else comes back as the 3xx itself.
    auto next = resolve_location(*url, *location);
    if (!next) return response;
    if (redirects >= config_.max_redirects) {
      return std::unexpected(Failure{FailureKind::Redirect, "too many redirects", 0});
    }
    response->discard(REDIRECT_DRAIN);
    std::uint16_t status = response->status();
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.clear();
      remove_fields(request.headers, {"content-type", "content-length", "transfer-encoding"});
    }
    keep_for_origin(request.headers, *url, *next);
    url = std::move(next);
  }
}

void keep_for_origin(std::vector<HeaderField>& headers, const Url& given_for, const Url& to) {
  if (!given_for.same_origin(to)) drop_origin_fields(headers);
}

void keep_for_origin(std::vector<HeaderField>& headers, std::string_view given_for, std::string_view to) {
  auto from = parse_url(given_for);
  auto next = parse_url(to);
  if (from && next) return keep_for_origin(headers, *from, *next);
  drop_origin_fields(headers);
}

Outcome<Response> Client::send_once(const Request& request, const Url& url) const {
  std::vector<HeaderField> fields;
  if (!has_field(request.headers, "host")) fields.emplace_back("Host", url.authority());
  if (!config_.user_agent.empty() && !has_field(request.headers, "user-agent")) {
    fields.emplace_back("User-Agent", config_.user_agent);
  }
  if (!has_field(request.headers, "accept")) fields.emplace_back("Accept", "*/*");
  for (const auto& field : request.headers) {
    // Bodies are passed on as sent: byte ranges count raw bytes, nothing is decoded.
    if (!iequals_ascii(field.first, "accept-encoding")) fields.push_back(field);
  }
  fields.emplace_back("Accept-Encoding", "identity");
  std::optional<std::size_t> length;
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) length = request.body.size();
  std::string head = format_request_head(request.method, url, fields, length);
  if (head.size() > BUFFER_SIZE) return std::unexpected(Failure{FailureKind::Other, "request head too large", 0});

  std::string key = pool_key(url);
  for (int attempt = 0;; ++attempt) {
    TransportPtr transport = attempt == 0 ? pool_->take(key) : nullptr;
    bool reused = transport != nullptr;
    if (!transport) {
      ConnectDetails details{url, config_, deadline_after(config_.connect_timeout), request.stop};
      auto made = chain_.connect(details);
      if (!made) return std::unexpected(made.error());
      transport = std::move(*made);
    }
    transport->watch(request.stop);
    // A kept-alive connection the server closed meanwhile fails at once; one fresh try.
    auto retry_allowed = [&](const Failure& f) {
      return reused && f.kind == FailureKind::Io && f.os_error != ETIMEDOUT;
    };
    auto written = transport->write_all(head, config_.read_timeout);
    if (written && !request.body.empty()) written = transport->write_all(request.body, config_.read_timeout);
    if (!written) {
      const auto& ec = written.error();
      Failure f = ec.category() == std::system_category()
                      ? Failure{FailureKind::Io, "sending the request: " + errno_text(ec.value()), ec.value()}
                      : Failure{ec == IoError::tls ? FailureKind::Tls : FailureKind::Io, ec.message(), 0};
      if (retry_allowed(f)) continue;
      return std::unexpected(f);
    }
    auto exchange = std::make_unique<Exchange>(std::move(transport), key, pool_, config_);
    auto head_read = exchange->read_head(deadline_after(config_.head_timeout));
    if (!head_read) {
      if (!exchange->received_any() && request.method == "GET" && retry_allowed(head_read.error())) continue;
      return std::unexpected(head_read.error());
    }
    return Response(head_read->status, std::move(head_read->headers), url.text(), std::move(exchange));
  }
}

}  // namespace kvd::http
