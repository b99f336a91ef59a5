/*
 * Answers framed JSON messages from a browser: bridge_main reads a four-byte length and that many
 * bytes, handle_message picks a handler by type, and the reply goes back framed the same way.
 * Downloads and bulk lists become a Request for the deliver callback, whose outcome decides the
 * reply; a ping is answered without it. One message is finished before the next is read, so
 * replies keep the order of the messages.
 */
#include "bin/kvd-kopru/bridge.h"

#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "bin/kvd-kopru/capture_rules.h"
#include "bin/kvd-kopru/launch.h"

namespace kvd::kopru {

namespace {

using Object = json::Value::Object;

std::string success() { return json::write(json::Value(Object{{"ok", true}})); }

std::string failure(std::string text) {
  return json::write(json::Value(Object{{"ok", false}, {"error", std::move(text)}}));
}

std::string delivered(const Deliver& deliver, Request r) {
  auto done = deliver(std::move(r));
  return done ? success() : failure(done.error().builtin_text());
}

std::string on_download(Msg m, const Deliver& deliver) {
  if (!is_supported_url(m.url)) return failure("yalniz http / https / ftp / ftps");
  Request r;
  r.cmd = "add";
  r.url = std::move(m.url);
  r.referrer = std::move(m.referrer);
  r.filename = std::move(m.filename);
  r.cookies = std::move(m.cookies);
  r.user_agent = std::move(m.userAgent);
  r.title = std::move(m.title);
  return delivered(deliver, std::move(r));
}

std::string on_bulk(Msg m, const Deliver& deliver) {
  std::string joined;
  std::size_t taken = 0;
  BulkLinks links(m.url);
  // Lines that are no supported address are skipped and do not count towards the limit. Links past
  // MAX_BULK_LINKS are left out without an error, and repeated ones are kept.
  while (taken < MAX_BULK_LINKS) {
    auto link = links.next();
    if (!link) break;
    if (taken++ > 0) joined += '\n';
    joined += *link;
  }
  if (taken == 0) return failure("baglanti yok");
  Request r;
  r.cmd = "bulk";
  r.url = std::move(joined);
  r.referrer = std::move(m.referrer);
  return delivered(deliver, std::move(r));
}

std::string on_ping() {
  return json::write(json::Value(Object{{"ok", true}, {"rules", capture_rules()}, {"version", VERSION}}));
}

}  // namespace

// The quoted names are the JSON keys the sender uses, so renaming one here breaks the exchange
// with it.
const json::Record<Msg>& Msg::json_record() {
  static const auto r = json::Record<Msg>("Msg")
                            .field("type", &Msg::type)
                            .field("url", &Msg::url)
                            .field("referrer", &Msg::referrer)
                            .field("filename", &Msg::filename)
                            .field("cookies", &Msg::cookies)
                            .field("userAgent", &Msg::userAgent)
                            .field("title", &Msg::title);
  return r;
}

bool is_supported_url(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://", "ftp://", "ftps://", "ftpes://"})
    if (starts_with_ascii_nocase(text, scheme)) return true;
  return false;
}

std::optional<std::string_view> BulkLinks::next() {
  while (!rest_.empty()) {
    auto lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    // Without a further line feed the rest becomes empty, which ends the loop after this last
    // line.
    rest_ = lf == std::string_view::npos ? std::string_view{} : rest_.substr(lf + 1);
    line = trim_unicode_space(line);  // takes a CR before the LF with it
    if (is_supported_url(line)) return line;
  }
  return std::nullopt;
}

std::string handle_message(std::string_view bytes, const Deliver& deliver) {
  auto msg = json::read<Msg>(bytes);
  // Echoes stay short: the browser drops a native host's reply of 1 MB or more.
  if (!msg) return failure("gecersiz mesaj: " + echo_text(msg.error().text()));
  if (msg->type == "download") return on_download(std::move(*msg), deliver);
  if (msg->type == "bulk") return on_bulk(std::move(*msg), deliver);
  if (msg->type == "ping") return on_ping();
  return failure("bilinmeyen mesaj: " + echo_text(msg->type));
}

void bridge_main(int in, int out, const Deliver& deliver) {
  for (;;) {
    char head[4];
    if (!read_exact_fd(in, head)) return;
    const auto* len = reinterpret_cast<const unsigned char*>(head);
    // The length comes lowest byte first: 05 01 00 00 means 5 + 256 = 261. The top byte is widened
    // to unsigned before its shift, since from 80 up it would reach the sign bit of an int.
    const std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (std::uint32_t{len[3]} << 24);
    // The loop ends here instead of answering, because the unread body would be taken for the next
    // length.
    if (n > MAX_MESSAGE) return;
    std::string message(n, '\0');
    if (!read_exact_fd(in, message)) return;
    std::string reply = handle_message(message, deliver);
    message = {};
    const auto size = static_cast<std::uint32_t>(reply.size());
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    // The browser may have gone; the next read tells, so a failed write is let be.
    if (write_all_fd(out, std::string_view(head, 4))) (void)write_all_fd(out, reply);
  }
}

void bridge_main() {
  // Descriptors 0 and 1 are standard input and output. Anything else written to standard output
  // would land between the frames and break them.
  bridge_main(0, 1, [](Request r) { return send_or_launch(std::move(r)); });
}

}  // namespace kvd::kopru
