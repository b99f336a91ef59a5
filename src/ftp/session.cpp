// The FTP conversation: replies, login, passive data connections and transfers.
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/names.h"
#include "base/text.h"
#include "ftp/ftp.h"

namespace kvd {

namespace {

// Holds the FTP conversation, from the server's greeting to the end of a file. Bytes from the
// control connection collect in the session's buffer, leave it as lines through read_line and
// become one reply in FtpReplyParser. ftp_download logs in, learns a data port, connects to it,
// sends REST and RETR, and hands both connections to an FtpTransfer. That object's read passes the
// data on and, when it ends, takes the final reply from the control connection. Each command must
// have its one reply read before the next is sent, or answers and commands fall out of step.
constexpr std::size_t REPLY_TEXT_LIMIT = 65536;
constexpr auto DATA_CONNECT_TIMEOUT = std::chrono::seconds(20);

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

Error invalid_data() { return ftp_io_error(std::error_code(EILSEQ, std::system_category())); }

// One line through the control buffer: up to and including its line feed, at most
// the buffer's size. Empty once the server has closed the connection.
Result<std::string> read_line(FtpSession& s) {
  // The unread bytes are those from read_pos up to fill. Whatever follows the returned line stays
  // there for the next call, since one network read may bring several lines.
  while (true) {
    const char* begin = s.buffer.data() + s.read_pos;
    const char* end = s.buffer.data() + s.fill;
    const char* nl = std::find(begin, end, '\n');
    // A buffer full of unread bytes without a line feed is returned as it is. There would be no
    // room left to read into, and a read of zero bytes would look like the server closing.
    if (nl != end || s.fill - s.read_pos == s.buffer.size()) {
      std::size_t length = nl != end ? static_cast<std::size_t>(nl + 1 - begin) : s.fill - s.read_pos;
      std::string line(begin, length);
      s.read_pos += length;
      return line;
    }
    // Moves the unread bytes to the front, so that a line which began late in the buffer has the
    // whole of it to grow into.
    if (s.read_pos > 0) {
      std::memmove(s.buffer.data(), begin, s.fill - s.read_pos);
      s.fill -= s.read_pos;
      s.read_pos = 0;
    }
    auto n = s.control->read(std::span<char>(s.buffer.data() + s.fill, s.buffer.size() - s.fill), s.timeout);
    if (!n) return fail(ftp_io_error(n.error()));
    // Returns an unfinished last line first. With fill at 0, the next call returns an empty string
    // if the connection still yields nothing, and the parser takes that as the end.
    if (*n == 0) {
      std::string rest(s.buffer.data(), s.fill);
      s.fill = 0;
      return rest;
    }
    s.fill += *n;
  }
}

// Asks for a fourth character as well, so whoever gets a code may read line[3] without checking
// the length.
std::optional<std::uint16_t> line_code(std::string_view line) {
  if (line.size() < 4 || !is_ascii_digit(line[0]) || !is_ascii_digit(line[1]) || !is_ascii_digit(line[2]))
    return std::nullopt;
  return static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
}

Status write_command(FtpSession& s, std::string_view command) {
  std::string line = std::string(command) + "\r\n";
  auto w = s.control->write_all(std::span<const char>(line.data(), line.size()), NEVER);
  if (!w) return fail(ftp_io_error(w.error()));
  return {};
}

std::optional<std::uint16_t> port_number(std::string_view text) { return ftp_port_number(text); }

// Takes the port after the third delimiter, whichever character the server chose: in "(|||6446|)"
// that is "6446". Protocol and address fields, when filled in, are skipped over.
std::optional<std::uint16_t> epsv_port(std::string_view text) {
  std::size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = text.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = text.substr(open + 1, close - open - 1);
  if (inner.empty()) return std::nullopt;
  char delimiter = inner.front();
  std::size_t at = 0;
  // The first pass finds the delimiter at 0, and each later one starts just behind the previous
  // find.
  for (int i = 0; i < 3; ++i) {
    at = inner.find(delimiter, i == 0 ? 0 : at + 1);
    if (at == std::string_view::npos) return std::nullopt;
  }
  std::string_view piece = inner.substr(at + 1);
  piece = piece.substr(0, piece.find(delimiter));
  return port_number(piece);
}

// The six numbers are four address bytes and two port bytes, high byte first: "(10,0,0,1,19,137)"
// gives 19 * 256 + 137 = 5001. The address bytes are checked for range but not used.
Result<std::uint16_t> pasv_port(const FtpReply& reply) {
  std::string_view text = reply.text;
  std::size_t open = text.find('(');
  // Without a bracket the search starts behind the three-digit code; otherwise 227 would count as
  // the first number.
  std::string_view from = open != std::string_view::npos ? text.substr(open + 1)
                                                         : (text.size() > 3 ? text.substr(3) : std::string_view{});
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < from.size() && numbers.size() < 6) {
    if (!is_ascii_digit(from[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < from.size() && is_ascii_digit(from[j])) ++j;
    // Each of the six pieces is one byte: a bigger one makes the reply unusable instead of
    // being skipped, which would let the next number take its place.
    auto v = port_number(from.substr(i, j - i));
    // 256 marks a piece as out of range, including a run of digits that port_number refuses; the
    // check below then rejects the reply.
    numbers.push_back(v && *v <= 255 ? *v : 256);
    i = j;
  }
  if (numbers.size() != 6 || std::ranges::any_of(numbers, [](std::uint32_t n) { return n > 255; }))
    return fail_key("err.ftp_reply", {std::string(trim(reply.text))});
  return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
}

Result<http::TransportPtr> open_data(FtpSession& s, std::uint16_t port) {
  // The proxy is given the host as the address names it, since the session has no usable peer
  // address in this case.
  if (s.proxy_route) return ftp_proxy_tunnel(s.proxy_route->proxy, s.proxy_route->host, port, s.stop);
  // A copy, so the session's peer keeps the control port; only the port changes, and data goes to
  // the very server that took the login.
  http::SocketAddress address = s.peer;
  if (address.storage.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
  auto t = http::tcp_connect(std::vector<http::SocketAddress>{address}, http::Clock::now() + DATA_CONNECT_TIMEOUT,
                             s.stop);
  if (!t) return fail(map_http_error(t.error()));
  return std::move(*t);
}

}  // namespace

// One line feed is dropped first, or the last line would come out empty: "a\r\nb\r\n" gives "b".
std::string ftp_last_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::size_t nl = text.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
  return std::string(trim(last));
}

// Fed one line at a time, and good for a single reply. "220-Hello" opens a longer reply, lines in
// between are only collected, and "220 Ready" completes it.
std::optional<Result<FtpReply>> FtpReplyParser::line(std::string_view line) {
  if (line.empty()) return fail_key("err.ftp_closed");
  if (utf8_lossy(line) != line) return fail(invalid_data());
  // Past the limit, lines are still examined for the end of the reply but no longer stored, so a
  // talkative server cannot use up memory.
  if (reply_.text.size() < REPLY_TEXT_LIMIT) reply_.text += line;
  auto code = line_code(line);
  if (!started_) {
    if (!code) return fail_key("err.ftp_reply", {std::string(trim(line))});
    reply_.code = *code;
    started_ = true;
    // Any character but "-" after the code makes this a reply of one line.
    if (line[3] != '-') return reply_;
    return std::nullopt;
  }
  // Only the opening code followed by a space ends the reply, so a line such as "230 x" inside a
  // 220 reply does not. A line without a code compares unequal, and its line[3] is never read.
  if (code == reply_.code && line[3] == ' ') return reply_;
  return std::nullopt;
}

std::optional<std::uint16_t> ftp_epsv_port(std::string_view text) { return epsv_port(text); }

Result<std::uint16_t> ftp_pasv_port(const FtpReply& reply) { return pasv_port(reply); }

// Always comes to an end when the server closes: the empty line from read_line makes the parser
// return an error.
Result<FtpReply> ftp_read_reply(FtpSession& session) {
  FtpReplyParser parser;
  while (true) {
    auto line = read_line(session);
    if (!line) return fail(line.error());
    if (auto reply = parser.line(*line)) return std::move(*reply);
  }
}

Result<FtpReply> ftp_command(FtpSession& session, std::string_view command) {
  if (auto w = write_command(session, command); !w) return fail(w.error());
  return ftp_read_reply(session);
}

// Three codes have their own message whatever the command was; for others the verb and code are
// shown. A 500 to "REST 100" gives err.ftp_failed with "REST", "500" and the server's last line.
Error ftp_reply_error(std::string_view command, const FtpReply& reply) {
  std::string verb(command.substr(0, command.find(' ')));
  std::string detail = ftp_last_line(reply.text);
  switch (reply.code) {
    case 421: return Error::keyed("err.ftp_busy", {detail});
    case 530: return Error::keyed("err.ftp_login", {detail});
    case 550: return Error::keyed("err.ftp_missing", {detail});
    default: return Error::keyed("err.ftp_failed", {verb, std::to_string(reply.code), detail});
  }
}

// Both bounds are included, so 200 and 299 accept any positive completion reply.
Status ftp_send_expect(FtpSession& session, std::string_view command, std::uint16_t low, std::uint16_t high) {
  auto reply = ftp_command(session, command);
  if (!reply) return fail(reply.error());
  if (reply->code < low || reply->code > high) return fail(ftp_reply_error(command, *reply));
  return {};
}

Result<FtpSession> ftp_login(http::TransportPtr connection, const http::SocketAddress& peer, const FtpUrl& url,
                             Duration timeout, std::optional<FtpProxyRoute> route) {
  // Refused before anything is sent, as each later wait relies on a positive timeout.
  if (timeout <= Duration::zero()) return fail(ftp_io_error(std::error_code(EINVAL, std::system_category())));
  // Whole milliseconds, rounded up, as a socket option would hold them.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  // The largest 32-bit unsigned count, about 49 days; longer timeouts are shortened to it.
  ms = std::min(ms, std::chrono::milliseconds(4294967295LL));
  FtpSession s;
  s.timeout = ms;
  s.peer = peer;
  s.proxy_route = std::move(route);
  // In this mode the server expects TLS before it sends its greeting, so the handshake has to come
  // before the first read.
  if (url.tls == FtpTlsMode::Implicit) {
    auto tls = ftp_tls_handshake(std::move(connection), url.host, s.timeout);
    if (!tls) return fail(tls.error());
    connection = std::move(*tls);
  }
  // Set for both TLS modes; open_transfer takes it as the sign that data connections need TLS too.
  if (url.tls != FtpTlsMode::Plain) s.tls_server_name = url.host;
  s.control = std::move(connection);

  // The first read tells a server that turned us away at once from a slow greeting.
  auto first = s.control->read(std::span<char>(s.buffer.data(), s.buffer.size()), s.timeout);
  // Errors not singled out here fall through with an empty buffer, and ftp_read_reply then reads
  // again and reports what it meets.
  if (!first) {
    if (first.error() == std::errc::connection_reset || first.error() == std::errc::connection_aborted)
      return fail_key("err.ftp_busy", {first.error().message()});
    // A silent server has had its whole time-out already; reading again would double it.
    if (first.error() == std::errc::timed_out) return fail(ftp_io_error(first.error()));
  } else if (*first == 0) {
    return fail_key("err.ftp_busy", {"-"});
  } else {
    // These bytes are the start of the greeting; counting them in fill lets read_line find them.
    s.fill = *first;
  }

  auto greeting = ftp_read_reply(s);
  if (!greeting) return fail(greeting.error());
  // No command has been sent yet, so this word stands where the error would show a verb.
  if (greeting->code != 220) return fail(ftp_reply_error("BAGLAN", *greeting));

  if (url.tls == FtpTlsMode::Explicit) {
    // Comes before USER so that the login travels encrypted. Any answer but 234 ends the attempt
    // instead of going on in plain text.
    auto auth = ftp_command(s, "AUTH TLS");
    if (!auth) return fail(auth.error());
    if (auth->code != 234) return fail_key("err.ftps_auth", {ftp_last_line(auth->text)});
    // Bytes after the 234 would be read as if they had come through TLS.
    if (s.read_pos != s.fill) return fail_key("err.ftp_reply", {"AUTH TLS"});
    auto tls = ftp_tls_handshake(std::move(s.control), url.host, s.timeout);
    if (!tls) return fail(tls.error());
    s.control = std::move(*tls);
  }

  std::string user_command = "USER " + url.user;
  auto user = ftp_command(s, user_command);
  if (!user) return fail(user.error());
  // Both codes ask for more before the login is complete. A 230 at this point means the server
  // wants no password, and PASS is skipped.
  if (user->code == 331 || user->code == 332) {
    auto pass = ftp_command(s, "PASS " + url.password);
    if (!pass) return fail(pass.error());
    if (pass->code != 202 && pass->code != 230) return fail(ftp_reply_error("PASS", *pass));
  } else if (user->code != 230) {
    return fail(ftp_reply_error("USER", *user));
  }

  if (url.tls != FtpTlsMode::Plain) {
    // The FTP security extensions require PBSZ before PROT, with 0 as the size for TLS. PROT P
    // then has the data connections encrypted as well.
    if (auto st = ftp_send_expect(s, "PBSZ 0", 200, 299); !st) return fail(st.error());
    if (auto st = ftp_send_expect(s, "PROT P", 200, 299); !st) return fail(st.error());
  }
  // Binary mode: a text transfer could change line ends, and REST offsets would no longer match
  // bytes of the file.
  if (auto st = ftp_send_expect(s, "TYPE I", 200, 299); !st) return fail(st.error());
  return s;
}

FtpTransfer::~FtpTransfer() {
  data_.reset();
  session_.control.reset();
}

// Both parts are fetched now, not when the result is invoked, so the returned function never looks
// at data_, which read() may be resetting on its own thread. After the end of the data only the
// control part remains.
http::Interrupter FtpTransfer::interrupter() {
  http::Interrupter data = data_ ? data_->interrupter() : http::Interrupter{};
  http::Interrupter control = session_.control ? session_.control->interrupter() : http::Interrupter{};
  return [data = std::move(data), control = std::move(control)] {
    if (data) data();
    if (control) control();
  };
}

Result<std::size_t> FtpTransfer::read(std::span<char> out) {
  // An empty span must not reach the connection: its read of 0 bytes would pass for the end of the
  // data and start the wait for the final reply.
  if (done_ || out.empty()) return std::size_t{0};
  auto n = data_->read(out, session_.timeout);
  if (!n) return fail(ftp_io_error(n.error()));
  if (*n > 0) return *n;
  // The end of the data is the end of the file only when the server says so.
  data_.reset();
  auto reply = ftp_read_reply(session_);
  if (!reply) return fail(reply.error());
  if (reply->code != 226 && reply->code != 250) return fail(ftp_reply_error("RETR", *reply));
  // data_ is already gone here; this flag makes later calls return 0 again instead of using it.
  done_ = true;
  return std::size_t{0};
}

namespace {

Result<FtpTransfer> open_transfer(std::string_view address, const DownloadOptions& options, std::uint64_t offset,
                                  std::stop_token stop) {
  auto url = parse_ftp_url(address);
  if (!url) return fail(url.error());
  auto session = ftp_connect(*url, options, std::move(stop));
  if (!session) return fail(session.error());
  FtpSession& s = *session;

  std::optional<std::uint16_t> port;
  // EPSV is tried first because it names only a port and works over IPv6. A refusal, or a 229
  // without a readable port, leads to PASV.
  auto epsv = ftp_command(s, "EPSV");
  if (!epsv) return fail(epsv.error());
  if (epsv->code == 229) port = epsv_port(epsv->text);
  if (!port) {
    auto pasv = ftp_command(s, "PASV");
    if (!pasv) return fail(pasv.error());
    if (pasv->code != 227) return fail(ftp_reply_error("PASV", *pasv));
    auto p = pasv_port(*pasv);
    if (!p) return fail(p.error());
    port = *p;  // the address the server names is not used: it may point anywhere
  }

  // The server is already listening on this port; connecting before RETR lets it start sending at
  // once.
  auto data = open_data(s, *port);
  if (!data) return fail(data.error());

  // REST applies to the command right after it, so nothing may come between it and RETR. Without a
  // 350 the data would start at byte 0 and not at the offset.
  if (offset > 0) {
    std::string rest = "REST " + std::to_string(offset);
    auto r = ftp_command(s, rest);
    if (!r) return fail(r.error());
    if (r->code != 350) return fail(ftp_reply_error(rest, *r));
  }
  std::string retr = "RETR " + url->path;
  auto r = ftp_command(s, retr);
  if (!r) return fail(r.error());
  // Both are preliminary replies. The final one is left for FtpTransfer::read; if it has already
  // arrived, it waits in the session's buffer.
  if (r->code != 125 && r->code != 150) return fail(ftp_reply_error(retr, *r));

  // The server begins TLS on the data connection once the transfer starts, so the handshake has to
  // wait for the RETR reply.
  if (s.tls_server_name) {
    // Servers such as vsftpd refuse a data connection that does not resume our session.
    auto tls = ftp_tls_handshake(std::move(*data), *s.tls_server_name, s.timeout, http::tls_session(*s.control));
    if (!tls) return fail(tls.error());
    *data = std::move(*tls);
  }
  return FtpTransfer(std::move(*data), std::move(s));
}

}  // namespace

Result<FtpTransfer> ftp_download(std::string_view address, const DownloadOptions& options, std::uint64_t offset,
                                 std::stop_token stop) {
  // The stop is passed as a copy so it can still be asked below. Only a failure is turned into a
  // cancellation; a transfer that did open is returned even if the stop came meanwhile.
  auto transfer = open_transfer(address, options, offset, stop);
  // A cut step may have said anything (a closed connection, a TLS failure): it was the stop.
  if (!transfer && stop.stop_requested()) return fail(Error::cancelled());
  return transfer;
}

std::optional<std::int64_t> parse_mdtm(std::string_view value) {
  value = value.substr(0, value.find('.'));
  // Exactly 14 digits, so the fixed positions below all exist. "19700101000130.5" loses its
  // fraction and is read as 1970, 1, 1, 0, 1 and 30.
  if (value.size() != 14 || !std::all_of(value.begin(), value.end(), is_ascii_digit)) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) {
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + static_cast<std::uint32_t>(value[i] - '0');
    return v;
  };
  return civil_to_unix(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2));
}

}  // namespace kvd
