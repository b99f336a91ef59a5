#include "engine/probe.h"

#include "base/ftp_scheme.h"
#include "base/names.h"
#include "base/text.h"
#include "download/limiter.h"
#include "engine/source.h"
#include "engine/streaming.h"
#include "ftp/ftp.h"
#include "net/agent.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;

bool is_empty_resource(int status, const HeaderText& header) {
  if (status != 416) return false;
  auto cr = header("content-range");
  if (!cr) return false;
  std::string_view v = *cr;
  auto slash = v.rfind('/');
  if (slash == std::string_view::npos) return false;
  auto star = v.substr(0, slash);
  while (!star.empty() && star.back() == ' ') star.remove_suffix(1);
  auto total = parse_plain_u64(v.substr(slash + 1));
  return star.ends_with("*") && total == 0u;
}

Result<ProbeInfo> detect_stream(const std::string& url, const DownloadOptions& options, ProbeInfo info,
                                const std::string& content_type, std::stop_token stop) {
  const bool large = info.size && *info.size >= 16777216;
  if (large) return info;
  const std::string path = lowered_path_of(url);
  std::string type = content_type;
  for (auto& c : type) c = ascii_lower(c);
  if (path.ends_with(".m3u8") || type.find("mpegurl") != std::string::npos) {
    auto hls = probe_hls(url, options, stop);
    if (!hls) return fail(streaming_missing(false));
    if (!*hls) return fail((*hls).error());
    if ((*hls)->stream) {
      ProbeInfo out = info;
      out.size.reset();
      out.name = hls_output_name(info.name);
      out.resumable = false;
      out.is_hls = true;
      out.live = !(*hls)->ended;
      return out;
    }
  }
  if (path.ends_with(".mpd") || type.find("dash+xml") != std::string::npos) {
    auto dash = probe_dash(url, options, info.name, stop);
    if (!dash) return fail(streaming_missing(true));
    if (*dash) {
      ProbeInfo out = info;
      out.size.reset();
      out.name = **dash;
      out.resumable = false;
      out.is_dash = true;
      return out;
    }
    const Error& e = (*dash).error();
    if (e.has_key("err.dash_drm") || e.has_key("err.hls_live") || e.is_cancelled()) return fail(e);
  }
  return info;
}

Result<ProbeInfo> probe_http(const std::string& url, const DownloadOptions& options, std::stop_token stop) {
  auto agent = make_agent(url, options);
  const std::uint32_t extra = std::min<std::uint32_t>(options.retries, 5);
  Error last = Error::keyed("err.net", {"?"});
  for (std::uint32_t n = 0; n <= extra; ++n) {
    auto a = http_answer(agent, url, options, ByteRange{0, 0}, stop);
    if (!a) {
      if (a.error().is_cancelled()) return fail(a.error());
      if (a.error().has_key("err.conn_refused") || a.error().has_key("err.host_not_found") || cannot_succeed(a.error()))
        return fail(a.error());
      last = a.error();
      if (!sleep_unless_stopped(std::chrono::milliseconds(500ll << std::min<std::uint32_t>(n, 4)), stop))
        return fail(Error::cancelled());
      continue;
    }
    if (auto wait = retry_after(a->status, a->header)) {
      last = Error::keyed("err.busy", {std::to_string(a->status)});
      a->body.reset();
      if (!sleep_unless_stopped(std::chrono::seconds(*wait), stop)) return fail(Error::cancelled());
      continue;
    }
    // An empty file on a server with ranges: nothing to fetch, but resumable.
    if (is_empty_resource(a->status, a->header)) {
      ProbeInfo info = *read_probe_answer(200, a->header, url);
      info.size = 0;
      info.resumable = true;
      return info;
    }
    auto info = read_probe_answer(a->status, a->header, url);
    if (!info) return fail_key("err.http", {std::to_string(a->status)});
    std::string type = a->header("content-type").value_or("");
    a->body.reset();  // never read the body
    return detect_stream(url, options, std::move(*info), type, stop);
  }
  return fail(last);
}

// The value of a 213 reply: trimmed, the code dropped, trimmed again.
std::string reply_value(const FtpReply& reply) {
  std::string_view t = reply.text;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  t.remove_prefix(std::min<std::size_t>(3, t.size()));
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  return std::string(t);
}

// One attempt, no retries: the range workers retry on their own.
Result<ProbeInfo> ask_ftp(const std::string& url, const DownloadOptions& options, std::stop_token stop) {
  auto parsed = parse_ftp_url(url);
  if (!parsed) return fail(parsed.error());
  auto session = ftp_connect(*parsed, options, std::move(stop));
  if (!session) return fail(session.error());
  struct Closer {
    FtpSession& s;
    ~Closer() { ftp_close(std::move(s)); }
  } closer{*session};
  ProbeInfo info;
  std::string size_command = "SIZE " + parsed->path;
  auto size = ftp_command(*session, size_command);
  if (!size) return fail(size.error());
  if (size->code == 550) return fail(ftp_reply_error(size_command, *size));
  if (size->code == 213) info.size = parse_plain_u64(reply_value(*size));
  auto mdtm = ftp_command(*session, "MDTM " + parsed->path);
  if (!mdtm) return fail(mdtm.error());
  if (mdtm->code == 213) {
    std::string value = reply_value(*mdtm);
    info.etag = "mdtm:" + value;
    info.last_modified = parse_mdtm(value);
  }
  if (info.size) {
    auto rest = ftp_command(*session, "REST 1");
    if (!rest) return fail(rest.error());
    info.resumable = rest->code == 350;
  }
  (void)ftp_command(*session, "QUIT");
  std::string_view path = parsed->path;
  std::string name = sanitize_file_name(path.substr(path.rfind('/') + 1));
  info.name = name.empty() ? "indirme.bin" : name;
  return info;
}

Result<ProbeInfo> probe_ftp(const std::string& url, const DownloadOptions& options, std::stop_token stop) {
  auto info = ask_ftp(url, options, stop);
  if (!info && stop.stop_requested()) return fail(Error::cancelled());
  return info;
}

}  // namespace

Result<ProbeInfo> probe_url(const std::string& url, const DownloadOptions& options, std::stop_token stop) {
  if (ftp_scheme(url)) return probe_ftp(url, options, stop);
  return probe_http(url, options, stop);
}

}  // namespace kvd
