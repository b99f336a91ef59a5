// What an FTP server answers on the control connection: replies of one or many lines,
// then the passive ports, sizes and times taken from them.
#include "ftp/ftp.h"
#include "fuzz.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  std::string_view rest = fuzz::text(data, size);
  // Lines as the control buffer hands them out: through the line feed, at most 8192 bytes.
  while (true) {
    FtpReplyParser parser;
    std::optional<Result<FtpReply>> reply;
    while (!reply) {
      std::size_t n = std::min(rest.size(), rest.find('\n') == std::string_view::npos ? rest.size() : rest.find('\n') + 1);
      n = std::min<std::size_t>(n, 8192);
      reply = parser.line(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    if (!*reply) return 0;  // the server closed, or said something that is no reply
    const FtpReply& r = **reply;
    fuzz::check(r.code <= 999, "a reply code has three digits");
    (void)ftp_last_line(r.text);
    (void)ftp_epsv_port(r.text);
    (void)ftp_pasv_port(r);
    (void)ftp_reply_error("RETR", r);
    (void)parse_mdtm(ftp_last_line(r.text).substr(std::min<std::size_t>(4, ftp_last_line(r.text).size())));
    (void)ftp_port_number(r.text);
  }
}
