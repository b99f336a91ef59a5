/*
 * Runs a real nginx as a child process and reads back what it logged. The constructor makes the
 * folders and any shared certificate, then gives command() to start_peer(), which calls it once
 * per attempt; each call picks ports, rewrites nginx.conf around them and describes the process to
 * launch. ports_ holds the main block's port first and the extra blocks' ports after it in order,
 * and the URLs, the config and the addresses to wait for all rely on that order.
 */
#include "support/nginx.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace kvd::test {

namespace fs = std::filesystem;

namespace {

// Empty fields are kept so that columns stay in place: "a\t\tb" gives "a", "" and "b", and an
// empty line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

Nginx::Nginx() : Nginx(NginxOptions{}) {}

Nginx::Nginx(NginxOptions options) : options_(std::move(options)), root_(dir_.path() / "root") {
  fs::create_directories(root_);
  fs::create_directories(dir_.path() / "tmp");
  // Make the shared certificate before a config names it.
  bool tls = options_.main.tls;
  for (const auto& s : options_.extra) tls = tls || s.tls;
  if (tls) TestCa::shared_server();
  pid_ = start_peer([this] { return command(); });
  // A constructor that throws gets no destructor call, so this relies on start_peer() having
  // stopped the process itself. The log text goes into the message because dir_ is removed along
  // with the half-built object.
  if (pid_ < 0) throw std::runtime_error("nginx did not start:\n" + error_log());
}

Nginx::~Nginx() { stop(); }

void Nginx::stop() {
  stop_program(pid_);
  // stop_program() ignores -1, so the destructor can follow an explicit stop() without signalling
  // a PID that now belongs to another process.
  pid_ = -1;
}

std::string Nginx::server_url(std::size_t i, const std::string& path) const {
  const NginxServer& s = i == 0 ? options_.main : options_.extra.at(i - 1);
  return std::string(s.tls ? "https://" : "http://") + s.host + ":" + std::to_string(ports_.at(i)) + path;
}

std::string Nginx::config() const {
  const fs::path p = dir_.path();
  std::ostringstream c;
  c << "daemon off;\n"
       "master_process off;\n"  // one process: stopping its PID stops everything
       "pid " << (p / "nginx.pid").string() << ";\n"
       "error_log " << (p / "error.log").string() << " info;\n"
       "events { worker_connections 512; }\n"
       "http {\n"
       "  default_type application/octet-stream;\n"
       "  sendfile on;\n"
       "  keepalive_timeout 30s;\n"
       "  server_tokens off;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    c << "  " << t << "_temp_path " << (p / "tmp" / t).string() << ";\n";
  if (options_.log_headers) {
    // The nine fields stand in the order of LogLine, and read_access_log() picks them by position.
    // nginx escapes control characters in logged values, so a tab inside a header cannot shift the
    // columns.
    c << "  log_format kvd '$request_method\t$request_uri\t$status\t$http_range\t$http_cookie\t"
         "$http_authorization\t$http_referer\t$scheme://$server_addr:$server_port\t$http_user_agent';\n"
         "  access_log " << (p / "access.log").string() << " kvd;\n";
  } else {
    c << "  access_log off;\n";
  }
  c << options_.http_directives << "\n";
  for (std::size_t i = 0; i <= options_.extra.size(); ++i) {
    const NginxServer& s = i == 0 ? options_.main : options_.extra[i - 1];
    c << "  server {\n"
         "    listen " << s.host << ":" << ports_[i] << (s.tls ? " ssl" : "") << ";\n"
         "    server_name localhost;\n"
         "    root " << (s.root.empty() ? root_ : s.root).string() << ";\n";
    if (s.tls) {
      const TestCa::Issued& cert = s.certificate ? *s.certificate : TestCa::shared_server();
      c << "    ssl_certificate " << cert.cert.string() << ";\n"
           "    ssl_certificate_key " << cert.key.string() << ";\n";
    }
    c << s.directives << "\n  }\n";
  }
  c << "}\n";
  return c.str();
}

PeerCommand Nginx::command() {
  // Fresh ports on every attempt: the last ones may belong to someone else now.
  ports_.clear();
  ports_.push_back(free_port(options_.main.host));
  for (const auto& s : options_.extra) ports_.push_back(free_port(s.host));
  const fs::path conf = dir_.path() / "nginx.conf";
  write_file(conf, config());
  PeerCommand c;
  // -e names the error log for the time before the config is read, so a complaint about the config
  // itself also reaches error_log().
  c.argv = {"nginx", "-p", dir_.path().string() + "/", "-c", conf.string(), "-e", (dir_.path() / "error.log").string()};
  c.output = dir_.path() / "stderr.log";
  c.log_folder = dir_.path();
  for (std::size_t i = 0; i < ports_.size(); ++i)
    c.listens.push_back({i == 0 ? options_.main.host : options_.extra[i - 1].host, ports_[i]});
  return c;
}

std::vector<Nginx::LogLine> Nginx::access_log(std::size_t at_least) const {
  // nginx logs a request after its last byte went out.
  eventually([&] { return read_access_log().size() >= at_least; });
  // Reaching the count is not the end: a request beyond at_least may still be on its way into the
  // file, and a test that expects an exact number has to see it.
  return read_settled([this] { return read_access_log(); }, std::chrono::milliseconds(40), std::chrono::seconds(2));
}

std::vector<Nginx::LogLine> Nginx::read_access_log() const {
  std::vector<LogLine> out;
  std::ifstream in(dir_.path() / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    auto f = split_tabs(line);
    // A line that is still being written can have fewer fields; the padding keeps the indexes
    // below in range.
    f.resize(9);
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  }
  return out;
}

std::string Nginx::error_log() const {
  std::string s;
  for (const char* name : {"error.log", "stderr.log"}) {
    std::error_code ec;
    if (fs::exists(dir_.path() / name, ec)) s += read_file(dir_.path() / name);
  }
  return s;
}

}  // namespace kvd::test
