#pragma once
// Our FTP client: ftp://, ftps:// (TLS from the first byte) and ftpes:// (AUTH TLS),
// directly or through an HTTP CONNECT or SOCKS proxy. It only ever asks for one
// file's size and time and reads its bytes from an offset over a passive connection.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/ftp_scheme.h"
#include "download/options.h"
#include "http/connector.h"

namespace kvd {

struct FtpUrl {
  FtpTlsMode tls = FtpTlsMode::Plain;
  // IPv6 without brackets, a name in other letters in its ASCII form; never empty, never CR or LF.
  std::string host;
  std::uint16_t port = 21;
  std::string user;      // percent-decoded; "anonymous" when the address names none
  std::string password;  // percent-decoded
  std::string path;      // "/" + the decoded path, type suffix dropped
};

// The password anonymous logins send.
std::string ftp_anonymous_password();

// err.ftp_url with the address (its password hidden) for anything we cannot use.
Result<FtpUrl> parse_ftp_url(std::string_view address);

struct FtpReply {
  std::uint16_t code = 0;
  std::string text;  // every line as received, line ends included
};

// Builds one reply from the control connection's lines, each as read: up to and
// including its line feed (or a buffer's worth without one). Takes bytes, not the
// socket, so every reply the server may send can be tried without one.
class FtpReplyParser {
 public:
  // The reply once its last line came, nothing while more lines are needed, an error
  // for a line that cannot be read. An empty line is the server closing.
  std::optional<Result<FtpReply>> line(std::string_view line);

 private:
  FtpReply reply_;
  bool started_ = false;
};

// The data port of a 229 (EPSV) or a 227 (PASV) reply; nothing / err.ftp_reply when
// the reply names none.
std::optional<std::uint16_t> ftp_epsv_port(std::string_view text);
Result<std::uint16_t> ftp_pasv_port(const FtpReply& reply);

// A socket or TLS failure as the engine reports it (a TLS stream cut without
// close_notify is err.closed_early).
Error ftp_io_error(std::error_code ec);

// Decimal digits with an optional leading "+", 0 to 65535.
std::optional<std::uint16_t> ftp_port_number(std::string_view text);

// The last line of a reply, trimmed.
std::string ftp_last_line(std::string_view text);

struct FtpProxyRoute {
  std::string host;   // the FTP server as the address names it
  std::string proxy;  // the proxy address text
};

// A logged-in control connection. Owned by one thread; dropping it closes it
// without sending anything.
struct FtpSession {
  http::SocketAddress peer;  // where passive data connections go without a proxy
  std::optional<FtpProxyRoute> proxy_route;
  std::optional<std::string> tls_server_name;
  http::TransportPtr control;
  Duration timeout{};  // per read, control and data
  std::stop_token stop;  // watched by the control connection and every data connection
  std::vector<char> buffer = std::vector<char>(8192);
  std::size_t read_pos = 0;
  std::size_t fill = 0;
};

Result<FtpReply> ftp_read_reply(FtpSession& session);
Result<FtpReply> ftp_command(FtpSession& session, std::string_view command);
// The error for a refusal; only the verb of the command shows, never its argument.
Error ftp_reply_error(std::string_view command, const FtpReply& reply);
Status ftp_send_expect(FtpSession& session, std::string_view command, std::uint16_t low, std::uint16_t high);

// The greeting, AUTH TLS for ftpes, the login, PBSZ/PROT for the secure modes, TYPE I.
Result<FtpSession> ftp_login(http::TransportPtr connection, const http::SocketAddress& peer, const FtpUrl& url,
                             Duration timeout, std::optional<FtpProxyRoute> route);

// Opens the control connection (direct or through the configured proxy) and logs in. A
// stop on `stop` ends every wait of the session at once, data connections included.
Result<FtpSession> ftp_connect(const FtpUrl& url, const DownloadOptions& options, std::stop_token stop = {});
void ftp_close(FtpSession&& session);

// A TCP connection to host:port through the proxy, handshake done. Schemes: http
// (CONNECT), socks/socks5/socks5h, socks4/socks4a; others give err.ftp_proxy.
Result<http::TransportPtr> ftp_proxy_tunnel(std::string_view proxy, std::string_view host, std::uint16_t port,
                                            std::stop_token stop = {});

// TLS over a connected transport, checked against the trust store and `server_name`.
Result<http::TransportPtr> ftp_tls_handshake(http::TransportPtr connection, std::string_view server_name,
                                             Duration timeout, std::shared_ptr<void> resume = {});

// An opened download: the data connection positioned at the offset, and its session.
class FtpTransfer {
 public:
  FtpTransfer(http::TransportPtr data, FtpSession session) : data_(std::move(data)), session_(std::move(session)) {}
  FtpTransfer(FtpTransfer&&) = default;
  FtpTransfer& operator=(FtpTransfer&&) = default;
  ~FtpTransfer();

  // Up to out.size() bytes; 0 at the end. The end counts only once the server has
  // confirmed the whole file (226 or 250): a data connection cut short is an error.
  Result<std::size_t> read(std::span<char> out);
  // Cuts the data connection and the control connection, which may be waiting
  // for the final reply; callable from another thread while read() blocks.
  http::Interrupter interrupter();

 private:
  http::TransportPtr data_;
  FtpSession session_;
  bool done_ = false;
};

// The file of `address` from byte `offset`. A stop on `stop` ends every step still opening
// it (connect, proxy, TLS, login, commands, the data connection) with Error::cancelled()
// at once, and later reads of the transfer too.
Result<FtpTransfer> ftp_download(std::string_view address, const DownloadOptions& options, std::uint64_t offset,
                                 std::stop_token stop = {});

// Unix seconds (UTC) of an MDTM value "YYYYMMDDhhmmss[.fff]".
std::optional<std::int64_t> parse_mdtm(std::string_view value);

}  // namespace kvd
