// The one builder of a download's options: settings, site rules, logins, server
// limits and the proxy mode, in this order of decisions.
#include <algorithm>
#include <cstdio>

#include "gui/app/app.h"
#include "gui/store/web.h"
#include "base/address.h"
#include "base/names.h"
#include "base/text.h"

namespace kvd::app {

namespace {

// Gives an owned copy, so the result may outlive the view it came from.
std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Both names are folded to lower case, and the first match wins. The pointer leads into h, so it
// is good only until h is changed; callers read or copy through it at once.
const std::pair<std::string, std::string>* find_header(const Headers& h, std::string_view lower_name) {
  for (const auto& pair : h)
    if (iequals(pair.first, lower_name)) return &pair;
  return nullptr;
}

// The range is applied in 64 bits before the cast, so 4294967301 becomes hi instead of wrapping
// round to 5 in a 32-bit T.
template <class T>
T clamp_to(std::uint64_t v, T lo, T hi) {
  return static_cast<T>(std::clamp<std::uint64_t>(v, lo, hi));
}

// A site list of the proxy page: pieces split at blanks, commas and semicolons.
bool listed_for_proxy(std::string_view sites, std::string_view host, bool& any_piece) {
  // Lets the caller tell a list without entries, which restricts nothing, from a list that does
  // not name the host. Both return false.
  any_piece = false;
  std::size_t i = 0;
  while (i < sites.size()) {
    std::size_t j = sites.find_first_of(" \t\r\n,;", i);
    if (j == std::string_view::npos) j = sites.size();
    std::string piece = trimmed(sites.substr(i, j - i));
    i = j + 1;
    if (piece.empty()) continue;
    any_piece = true;
    if (store::host_matches_pattern(piece, host)) return true;
    // A plain name covers its subdomains too: for "example.com" the host "dl.example.com" ends
    // with ".example.com", while "badexample.com" lacks the dot and fails. Only the piece is
    // lowered here, so the host has to arrive in lower case.
    if (piece.find('*') == std::string::npos && host.size() > piece.size() + 1) {
      std::string lower;
      for (char c : piece) lower += ascii_lower(c);
      if (host.ends_with("." + lower)) return true;
    }
  }
  return false;
}

// The user and password of the address's own user information, percent-decoded; nothing
// without a user.
std::optional<std::pair<std::string, std::string>> address_login(std::string_view url) {
  const auto info = split_address(url).user_info;
  if (!info) return std::nullopt;
  // The split comes before the decoding, so an encoded colon stays inside its part: "a%3Ab:c"
  // gives user "a:b" and password "c". Without a colon the whole text is the user and the password
  // is empty.
  const std::size_t colon = info->find(':');
  std::string user = percent_decode(info->substr(0, colon));
  if (user.empty()) return std::nullopt;
  std::string password = colon == std::string_view::npos ? std::string() : percent_decode(info->substr(colon + 1));
  return std::pair{std::move(user), std::move(password)};
}

}  // namespace

std::optional<std::string> Desktop::system_proxy_server() {
  // The first variable that is set and not empty wins, so an empty https_proxy does not hide a
  // filled http_proxy.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name); v && *v) return std::string(v);
  return std::nullopt;
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the shift below within 0 to 15 for UTF-8 text as well. '@' is 0x40 and
  // becomes "%40"; a two-byte letter becomes two such groups.
  for (unsigned char c : text) {
    if (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::optional<std::string> proxy_url(const store::Settings& s,
                                     const std::function<std::string(std::string_view)>& reveal) {
  std::string host = trimmed(s.proxy_host);
  if (host.empty()) return std::nullopt;
  // Both SOCKS schemes hand the host name to the proxy to resolve, so no local lookup is needed.
  // proxy_socks4 counts only while proxy_socks is on.
  std::string scheme = s.proxy_socks ? (s.proxy_socks4 ? "socks4a" : "socks5h") : "http";
  std::string credentials;
  // A server taken from the list (fetched from elsewhere) or a public one is not the
  // user's: their proxy login never goes to it.
  const bool own_server = s.vpn_server.empty() && !s.proxy_public;
  // Encoding keeps a ':' or '@' inside the user or password from being read as the end of that
  // part.
  if (!s.proxy_user.empty() && own_server)
    credentials = percent_encode(s.proxy_user) + ":" + percent_encode(reveal(s.proxy_pass)) + "@";
  return scheme + "://" + credentials + host + ":" + std::to_string(s.proxy_port);
}

// Basic credentials are merely base64 text, readable on a plain http connection, so
// build_job_config adds an Authorization header of its own only where this is true.
bool may_send_login(std::string_view url) { return starts_with_ascii_nocase(url, "https://"); }

std::string last_try_text(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
  return buf;
}

// Reads the key on another thread, which shares only the slot with the App. The value is put
// before the repaint, so the frame it asks for can find it. If no thread starts, key_fetch_ stays
// as it was and nobody waits for an answer that cannot come.
void App::start_key_fetch() {
  if (env_.secrets) return;
  auto slot = std::make_shared<jobs::Slot<std::optional<store::SecretBox>>>();
  const bool started = env_.start_thread([slot, folder = env_.data_folder, repaint = repaint_from_thread()] {
    slot->put(store::SecretBox::for_user(folder));
    repaint();
  });
  if (started) key_fetch_ = std::move(slot);
}

// Polls without blocking, and takes over the result when it is there. The outer optional says that
// the thread has answered, the inner one whether there is a key; an answer without a key ends the
// wait too.
bool App::secrets_pending() {
  if (key_fetch_)
    if (auto box = key_fetch_->take()) {
      env_.secrets = std::move(*box);
      key_fetch_.reset();
      // The rows and settings read before the key was there get their passwords and
      // cookies back.
      if (env_.secrets) {
        store::open_sealed_rows(downloads.edit(), *env_.secrets);
        store::open_sealed_settings(settings, *env_.secrets);
      }
    }
  return key_fetch_ != nullptr;
}

// Null means either "still being fetched" or "no key". Code that must tell them apart asks
// secrets_pending first, as reseal_old_files does. The pointer leads into env_.secrets and is not
// the caller's to keep.
const store::SecretBox* App::secret_box() {
  secrets_pending();
  return env_.secrets ? &*env_.secrets : nullptr;
}

void App::reseal_old_files() {
  if (!reseal_due_ || secrets_pending()) return;
  // Cleared before the key is checked, so a run without a key gives up once instead of trying
  // again at each call.
  reseal_due_ = false;
  // Without the key the secrets could only be left out: the files wait for a run with it.
  if (!secret_box()) return;
  if (list_unsealed_) save_at_once = true;
  if (settings_unsealed_) save_settings();
  edit_grab_projects([folder = env_.data_folder](std::vector<store::GrabProject>&) {
    return store::grab_projects_unsealed(folder);
  }, nullptr);
}

void App::start_key_waiters() {
  if (key_waiters_.empty() || secrets_pending()) return;
  // The member is emptied before the loop, so an id put back during start_download would land in
  // the fresh list and not disturb this iteration.
  for (std::uint64_t id : std::exchange(key_waiters_, {})) start_download(id);
}

// An empty answer can mean no stored password, a key still on its way or no key at all; the caller
// cannot see which.
std::string App::reveal(std::string_view stored) {
  if (stored.empty()) return "";
  const store::SecretBox* box = secret_box();
  return box ? box->reveal_password(stored) : "";
}

DownloadOptions App::config_for(std::string_view url, const Headers& headers, Target target) {
  ConfigInputs in{settings, effective_limit_kbs, std::nullopt, std::nullopt,
                  [this](std::string_view stored) { return reveal(stored); }};
  // The desktop is asked only in System mode, the one mode in which build_job_config reads these
  // two values.
  if (settings.proxy_mode == store::ProxyMode::System) {
    in.system_proxy = desktop().system_proxy_server();
    in.system_pac = desktop().system_pac_url();
  }
  return build_job_config(in, url, headers, target);
}

DownloadOptions App::job_config(std::string_view url, const Headers& headers) {
  return config_for(url, headers, Target::Site);
}

DownloadOptions App::service_config(std::string_view url) { return config_for(url, {}, Target::Service); }

// The returned function works on a snapshot, so another thread can call it without touching the
// App. Later changes of settings, limit or proxy do not reach it, and if the key was still pending
// now, its passwords stay empty for good.
std::function<DownloadOptions(std::string_view)> App::job_config_for_threads(Target target) {
  struct Snapshot {
    store::Settings settings;
    std::uint64_t limit = 0;
    std::optional<std::string> proxy, pac;
    std::optional<store::SecretBox> secrets;
  };
  auto snap = std::make_shared<Snapshot>();
  snap->settings = settings;
  snap->limit = effective_limit_kbs;
  if (settings.proxy_mode == store::ProxyMode::System) {
    snap->proxy = desktop().system_proxy_server();
    snap->pac = desktop().system_pac_url();
  }
  // The password box as it is now: a copy for the other thread.
  if (const store::SecretBox* box = secret_box()) snap->secrets = *box;
  // Copies of the function share one snapshot; making it const lets several threads read it
  // without a lock.
  return [snap = std::shared_ptr<const Snapshot>(std::move(snap)), target](std::string_view url) {
    ConfigInputs in{snap->settings, snap->limit, snap->proxy, snap->pac, [&snap](std::string_view stored) {
                      return snap->secrets && !stored.empty() ? snap->secrets->reveal_password(stored) : std::string();
                    }};
    return build_job_config(in, url, {}, target);
  };
}

// Uses nothing but its arguments, so the App's thread and the snapshot function share it. Later
// steps overwrite earlier ones, which makes their order the order of precedence.
DownloadOptions build_job_config(const ConfigInputs& in, std::string_view url, const Headers& headers,
                                 Target target) {
  const store::Settings& s = in.settings;
  DownloadOptions o;
  o.user_agent = std::string("MarluneDownloadManager/") + VERSION;
  o.min_piece = 262144;
  o.slow_fraction = 0.25;
  o.relinked = false;
  if (std::string ua = trimmed(s.user_agent); !ua.empty()) o.user_agent = ua;
  // Stored numbers may lie outside the range: 0 connections becomes 1, and 500 becomes 32.
  o.connections = clamp_to<std::size_t>(s.connections, 1, 32);
  o.auto_connections = s.auto_connections;
  o.retries = clamp_to<std::uint32_t>(s.retries, 1, 100);
  o.timeout = std::chrono::seconds(std::clamp<std::uint64_t>(s.timeout_s, 5, 600));
  o.renew_period = s.watchdog ? Duration(std::chrono::seconds(3)) : NEVER;
  o.keep_server_date = s.keep_server_date;
  // KiB to bytes, held at the maximum where the product would overflow. 100 gives 102400, and 0
  // stays 0, which the site rule below reads as no limit.
  o.speed_limit = in.effective_limit_kbs > UINT64_MAX / 1024 ? UINT64_MAX : in.effective_limit_kbs * 1024;

  switch (s.proxy_mode) {
    case store::ProxyMode::None:
      break;
    case store::ProxyMode::System:
      o.proxy = in.system_proxy;
      o.pac_url = in.system_pac;
      break;
    case store::ProxyMode::Manual:
      o.proxy = proxy_url(s, in.reveal);
      break;
    case store::ProxyMode::Pac:
      o.pac_url = trimmed(s.proxy_pac);
      break;
  }
  if (s.win_auth) o.win_auth_sites = trimmed(s.win_auth_sites);

  // A service is no site of the user's: what was given for sites stays with them.
  const bool for_site = target == Target::Site;
  if (for_site) o.headers = headers;
  // An agent among the download's headers beats the settings. For a service o.headers is still
  // empty, so the agent chosen above stays.
  if (const auto* ua = find_header(o.headers, "user-agent")) o.user_agent = ua->second;

  const std::string host = store::url_host(url);
  if (o.proxy || o.pac_url) {
    bool any = false;
    bool listed = listed_for_proxy(s.proxy_sites, host, any);
    // An empty list means the proxy serves every host; with entries, a host not among them goes
    // direct, whatever the mode.
    if (any && !listed) {
      o.proxy.reset();
      o.pac_url.reset();
    }
  }
  // The operator of a public server could read plain http, so such addresses go without the proxy.
  if (s.proxy_mode == store::ProxyMode::Manual && o.proxy && s.proxy_public && !url.starts_with("https://"))
    o.proxy.reset();

  // The first matching entry wins and replaces the general count, upwards as well: 4 in the
  // settings and 16 here gives 16. Services are held to it too.
  for (const auto& [site, count] : s.server_limits) {
    std::string pattern = trimmed(site);
    if (!pattern.empty() && store::host_matches_pattern(pattern, host)) {
      o.connections = clamp_to<std::size_t>(count, 1, 32);
      break;
    }
  }
  if (const store::SiteRule* rule = for_site ? store::site_rule_for(s.site_rules, url) : nullptr) {
    // The download's own headers are asked, not o.user_agent, which is filled by now in any case.
    // A rule thus beats the settings but not a header given for this download.
    bool own_agent = find_header(headers, "user-agent") != nullptr;
    if (std::string ua = trimmed(rule->user_agent); !ua.empty() && !own_agent) o.user_agent = ua;
    if (store::is_url(rule->referer) && !find_header(headers, "referer"))
      o.headers.emplace_back("Referer", rule->referer);
    if (rule->speed_kb != 0) {
      std::uint64_t rule_limit = rule->speed_kb > UINT64_MAX / 1024 ? UINT64_MAX : rule->speed_kb * 1024;
      // A rule can only tighten a limit: 500 in the settings and 200 here gives 204800 bytes,
      // while 100 and 200 keeps 102400. With no general limit the rule's own counts.
      o.speed_limit = o.speed_limit == 0 ? rule_limit : std::min(o.speed_limit, rule_limit);
    }
  }
  // An Authorization header given by the caller stays the only one. A stored password is revealed
  // only when the address names no user.
  if (for_site && !find_header(headers, "authorization") && may_send_login(url)) {
    // The user and password written in the address are the login chosen for this download.
    if (auto own = address_login(url))
      o.headers.emplace_back("Authorization", store::basic_credentials(own->first, own->second));
    else if (const store::Login* login = store::login_for(s.logins, url))
      o.headers.emplace_back("Authorization", store::basic_credentials(login->user, in.reveal(login->pass)));
  }
  return o;
}

}  // namespace kvd::app
