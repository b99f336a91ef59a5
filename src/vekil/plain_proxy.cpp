/*
 * Sends plain http requests through an http proxy by turning request heads from origin form into
 * absolute form on their way out. The connector opens the TCP connection to the proxy and wraps it
 * in a transport that holds the finished credentials. That transport keeps one flag, set at the
 * start and again when it waits for a reply, which marks the next write as a request head. A head
 * therefore has to arrive whole in one write; anything that cannot be read as one passes through
 * unchanged.
 */
#include "vekil/plain_proxy.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "http/client.h"
#include "sspi/sspi.h"

namespace kvd::vekil {

namespace {

class ProxyIoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kvd.vekil"; }
  std::string message(int) const override { return "istek başlığı tampona sığmadı"; }
};


// Accepts a line such as "GET /a HTTP/1.1". "CONNECT h:443 HTTP/1.1", "OPTIONS * HTTP/1.1" and a
// line already in absolute form fail the test for a leading slash, so they are not rewritten.
bool origin_form_line(std::string_view line) {
  if (!valid_utf8(line)) return false;
  std::size_t s1 = line.find(' ');
  if (s1 == std::string_view::npos) return false;
  std::size_t s2 = line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) return false;
  std::string_view method = line.substr(0, s1), target = line.substr(s1 + 1, s2 - s1 - 1),
                   version = line.substr(s2 + 1);
  for (char c : method)
    if (c < 'A' || c > 'Z') return false;
  return !target.empty() && target.front() == '/' && version.size() >= 5 && version.starts_with("HTTP/");
}

}  // namespace

std::error_code make_error_code(ProxyIoError e) {
  // std::error_code keeps a pointer to its category and compares categories by address, so there
  // must be one object that outlives the codes made from it.
  static const ProxyIoCategory category;
  return {static_cast<int>(e), category};
}

std::string basic_auth_value(std::string_view user, const std::optional<std::string>& password) {
  return "Basic " + base64_encode(std::string(user) + ":" + password.value_or(""));
}

std::optional<std::string> absolute_form(std::string_view bytes, const std::optional<std::string>& authorization) {
  if (bytes.size() < 2) return std::nullopt;
  std::size_t line_end = bytes.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = bytes.substr(0, line_end);
  if (!origin_form_line(line)) return std::nullopt;
  std::size_t head_end = bytes.find("\r\n\r\n", line_end);
  if (head_end == std::string_view::npos) return std::nullopt;
  // Without header lines head_end equals line_end, and the length head_end - line_end - 2 would
  // wrap around; the test gives an empty block instead.
  std::string_view block = head_end > line_end + 2 ? bytes.substr(line_end + 2, head_end - line_end - 2) : "";
  if (!valid_utf8(block)) return std::nullopt;

  std::optional<std::string_view> host;
  bool has_authorization = false;
  for (std::size_t i = 0; i <= block.size() && !block.empty();) {
    std::size_t end = block.find("\r\n", i);
    std::string_view h = block.substr(i, end == std::string_view::npos ? end : end - i);
    i = end == std::string_view::npos ? block.size() + 1 : end + 2;
    std::size_t colon = h.find(':');
    std::string_view name = trim_ascii(h.substr(0, colon));
    // The first Host line wins; later ones do not change the target.
    if (colon != std::string_view::npos && !host && iequals(name, "host"))
      host = trim_ascii(h.substr(colon + 1));
    if (iequals(name, "proxy-authorization")) has_authorization = true;
  }
  if (!host) return std::nullopt;

  std::size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1);
  std::string out;
  out.reserve(bytes.size() + host->size() + 64);
  out.append(line.substr(0, s1)).append(" http://").append(*host).append(line.substr(s1 + 1, s2 - s1 - 1));
  out.append(" ").append(line.substr(s2 + 1)).append("\r\n");
  // A Proxy-Authorization line the request already carries takes precedence, so the header is not
  // sent twice.
  if (authorization && !has_authorization) out.append("Proxy-Authorization: ").append(*authorization).append("\r\n");
  out.append(bytes.substr(line_end + 2));
  return out;
}

http::IoResult<void> AbsoluteTransport::write_all(std::span<const char> data, http::Duration timeout) {
  // Cleared on the first write, so body data written after the head goes out untouched.
  const bool head = std::exchange(head_pending_, false);
  if (!head) return inner().write_all(data, timeout);
  auto rewritten = absolute_form(std::string_view(data.data(), data.size()), authorization_);
  if (!rewritten) return inner().write_all(data, timeout);
  // The limit applies to the longer, rewritten head and is checked before a byte is sent.
  if (rewritten->size() > http::BUFFER_SIZE) return std::unexpected(make_error_code(ProxyIoError::head_too_large));
  return inner().write_all(*rewritten, timeout);
}

http::IoResult<bool> AbsoluteTransport::wait_input(http::Duration timeout) {
  if (inner().has_buffered_input()) return true;
  head_pending_ = true;
  return inner().wait_input(timeout);
}

http::Outcome<http::TransportPtr> PlainProxyConnector::connect(const http::ConnectDetails& details,
                                                               http::TransportPtr current) const {
  const auto& proxy = details.config.proxy;
  if (current || !proxy || details.target.scheme != "http" || ascii_lower(proxy->scheme) != "http")
    return current;
  auto t = http::tcp_connect(proxy->host, proxy->port, details.deadline, details.stop);
  if (!t) return t;
  std::optional<std::string> authorization;
  if (proxy->user) authorization = basic_auth_value(*proxy->user, proxy->password);
  return std::make_unique<AbsoluteTransport>(std::move(*t), std::move(authorization));
}

}  // namespace kvd::vekil
