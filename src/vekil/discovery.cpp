/*
 * Answers which proxy to use for an address by running a PAC script, and remembers the answer.
 * proxy_for_url asks one process-wide cache first and calls discover_proxy on a miss, without
 * holding the cache's lock meanwhile. discover_proxy reduces the target to what a script may see,
 * lists the script addresses (the given one, or DHCP's and then the DNS candidates) and runs the
 * first script that downloads. Its answer goes through pac_answer_proxy, a length cut and
 * pick_proxy_item. Failures end as an empty result, which is cached just like a proxy.
 */
#include "vekil/discovery.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/text.h"
#include "http/client.h"
#include "vekil/dhcp.h"
#include "vekil/pac_script.h"

namespace kvd::vekil {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t MAX_PROXY_TEXT = 4096;  // UTF-16 code units
constexpr std::size_t MAX_SCRIPT = 1 << 20;

// The first `units` UTF-16 code units of UTF-8 text.
std::string cut_utf16(std::string_view s, std::size_t units) {
  // A four-byte sequence counts as two units, a surrogate pair in UTF-16; shorter ones count as
  // one. With `units` at 3 and two four-byte characters, the first brings `used` to 2 and the
  // second would make it 4, so the cut falls between them and splits neither.
  std::size_t i = 0, used = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::size_t need = len == 4 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    i += std::min(len, s.size() - i);
  }
  return std::string(s.substr(0, i));
}

// The PAC download: no proxy, the discovery's own time limits, only 2xx answers.
std::optional<std::string> fetch_script(const std::string& url) {
  http::ClientConfig config;
  config.connect_timeout = 5s;
  config.read_timeout = 10s;
  config.head_timeout = 10s;
  http::ConnectorChain chain;
  chain.add(std::make_unique<http::TcpConnector>());
  chain.add(std::make_unique<http::TlsConnector>());
  http::Client client(std::move(config), std::move(chain));
  http::Request request;
  request.url = url;
  auto response = client.send(std::move(request));
  // Integer division keeps the status class: 204 gives 2 and passes, 404 gives 4 and counts as no
  // script, so discover_proxy moves on to its next source.
  if (!response || response->status() / 100 != 2) return std::nullopt;
  auto body = response->read_all(MAX_SCRIPT);
  if (!body) return std::nullopt;
  return std::move(*body);
}

// Without a readable resolv.conf the loop sees no lines, and the host name's own domain is still
// added. Duplicates stay in, since wpad_candidates drops repeated addresses.
std::vector<std::string> search_domains(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::ifstream in(root / "etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, word;
    words >> key;
    if (key != "search" && key != "domain") continue;
    while (words >> word) out.push_back(word);
  }
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) {
    std::string_view host(name);
    // A host named `pc.corp.example` adds `corp.example`; a name without a dot adds nothing.
    if (auto dot = host.find('.'); dot != std::string_view::npos) out.emplace_back(host.substr(dot + 1));
  }
  return out;
}


}  // namespace

std::string discovery_authority(std::string_view target) {
  std::size_t sep = target.find("://");
  std::string_view rest = sep == std::string_view::npos ? target : target.substr(sep + 3);
  return ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
}

std::optional<PacTarget> pac_target(std::string_view target) {
  std::size_t sep = target.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(target.substr(0, sep));
  std::string_view authority = target.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For `[::1]:8080` the host is `::1` and the port `8080`. The bracket case comes first because
    // the colons inside the address would mislead the search for a port.
    host = authority.substr(1, close - 1);
    if (authority.size() > close + 1 && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string port_text(port);
  if (port_text.empty()) {
    // `ftps` must be tested before the `ftp` prefix, which it also matches.
    port_text = scheme == "https" ? "443" : scheme == "ftps" ? "990" : scheme.starts_with("ftp") ? "21" : "80";
  }
  const std::string lower_host = ascii_lower(host);
  const bool v6 = lower_host.find(':') != std::string::npos;
  return PacTarget{scheme + "://" + (v6 ? "[" + lower_host + "]" : lower_host) + ":" + port_text + "/", lower_host};
}

std::vector<std::string> wpad_candidates(const std::vector<std::string>& domains) {
  std::vector<std::string> out;
  for (std::string d : domains) {
    d = ascii_lower(d);
    while (d.ends_with('.')) d.pop_back();
    // Stop above two labels: a wpad host directly under a top-level domain is anyone's.
    while (std::count(d.begin(), d.end(), '.') >= 1) {
      std::string url = "http://wpad." + d + "/wpad.dat";
      if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
      d = d.substr(d.find('.') + 1);
    }
  }
  return out;
}

// The outer optional tells hit from miss; the inner one is the stored answer, empty for a direct
// connection. Callers must test the outer one before reading the inner.
std::optional<std::optional<std::string>> DiscoveryCache::find(const std::string& pac_url,
                                                               const std::string& authority,
                                                               Clock::time_point now) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({pac_url, authority});
  if (it == entries_.end()) return std::nullopt;
  // A store time in the future counts as fresh as well.
  if (now < it->second.stored || now - it->second.stored < FRESH) return it->second.result;
  return std::nullopt;
}

void DiscoveryCache::store(const std::string& pac_url, const std::string& authority,
                           std::optional<std::string> result, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The test runs before the insert, so the map can reach 513 entries; the next store then empties
  // it and leaves one.
  if (entries_.size() > LIMIT) entries_.clear();
  entries_.insert_or_assign({pac_url, authority}, Entry{std::move(result), now});
}

std::size_t DiscoveryCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<std::string> discover_proxy(std::string_view target, std::string_view pac_url, const PacFetcher& fetch,
                                          const WpadSources& wpad) {
  auto shown = pac_target(target);
  if (!shown) return std::nullopt;
  const std::string_view trimmed = trim_ascii(pac_url);
  std::vector<std::string> sources;
  if (split_unicode_space(pac_url).empty()) {
    // What DHCP announced comes first; the DNS names are tried after it.
    if (auto announced = dhcp_pac_url(wpad)) sources.push_back(std::move(*announced));
    for (std::string& candidate : wpad_candidates(search_domains(wpad.root)))
      if (std::find(sources.begin(), sources.end(), candidate) == sources.end()) sources.push_back(std::move(candidate));
  } else {
    sources.emplace_back(trimmed);
  }
  for (const auto& source : sources) {
    auto script = fetch(source);
    if (!script) continue;
    auto answer = run_pac(*script, shown->url, shown->host);
    // The first script that downloads decides alone: if it fails to run or names no proxy, later
    // sources are not tried.
    if (!answer) return std::nullopt;
    auto proxy_text = pac_answer_proxy(*answer);
    if (!proxy_text) return std::nullopt;
    return pick_proxy_item(cut_utf16(*proxy_text, MAX_PROXY_TEXT));
  }
  return std::nullopt;
}

std::optional<std::string> proxy_for_url(std::string_view target, std::string_view pac_url) {
  static DiscoveryCache cache;
  const std::string key_pac(pac_url);
  const std::string authority = discovery_authority(target);
  // A hit may hold an empty answer, which is returned as it is, so a direct connection or a failed
  // discovery is not worked out again while the entry is fresh.
  if (auto hit = cache.find(key_pac, authority, DiscoveryCache::Clock::now())) return *hit;
  auto result = discover_proxy(target, pac_url, fetch_script, WpadSources{});
  cache.store(key_pac, authority, result, DiscoveryCache::Clock::now());
  return result;
}

}  // namespace kvd::vekil
