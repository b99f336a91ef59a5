/*
 * Works out the session's proxy from the environment and from GNOME's settings, and keeps the
 * second current. The constructor reads the environment once and hands the watcher's setup and
 * teardown to a GlibThread. A settings change calls changed, which reads the whole set again and
 * stores the outcome under the mutex. current() copies that outcome under the same lock, unless
 * the environment named a server.
 */
#include "gui/winsys/system_proxy.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace kvd::winsys {

namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

std::optional<std::string> entry(const GnomeProxy::HostPort& e, std::string_view scheme) {
  std::string host(trim_unicode_space(e.host));
  if (host.empty() || e.port <= 0 || e.port > 65535) return std::nullopt;
  // An IPv6 literal needs its brackets inside an address.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(e.port);
}

}  // namespace

ProxyChoice proxy_from_environment(const std::function<const char*(const char*)>& get) {
  ProxyChoice out;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = get(name);
    if (!v) continue;
    std::string value(trim_unicode_space(v));
    // A blank variable counts as unset, so the next name gets its turn.
    if (value.empty()) continue;
    if (value.find("://") == std::string::npos) value = "http://" + value;
    out.server = std::move(value);
    break;
  }
  return out;
}

ProxyChoice proxy_from_gnome(const GnomeProxy& g) {
  ProxyChoice out;
  if (g.mode == "manual") {
    // The scheme says how the proxy itself is spoken to, not which traffic it carries, hence
    // "http" for the https entry too.
    out.server = entry(g.https, "http");
    if (!out.server) out.server = entry(g.http, "http");
    if (!out.server) out.server = entry(g.socks, "socks5");
  } else if (g.mode == "auto") {
    if (!trim_unicode_space(g.autoconfig_url).empty()) out.pac_url = g.autoconfig_url;
  }
  return out;
}

struct SystemProxy::Watcher {
  GSettings* settings = nullptr;
  std::vector<GSettings*> watched;
  std::function<void()> on_change;
  mutable std::mutex m;
  ProxyChoice gnome;

  static std::string text(GSettings* s, const char* key) {
    // The string is newly allocated and ours to free.
    gchar* v = g_settings_get_string(s, key);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  }
  static GnomeProxy::HostPort host_port(GSettings* parent, const char* child) {
    GnomeProxy::HostPort out;
    GSettings* c = g_settings_get_child(parent, child);
    if (!c) return out;
    out.host = text(c, "host");
    out.port = g_settings_get_int(c, "port");
    g_object_unref(c);
    return out;
  }

  // True when the choice changed.
  bool read() {
    GnomeProxy g;
    g.mode = text(settings, "mode");
    g.autoconfig_url = text(settings, "autoconfig-url");
    g.http = host_port(settings, "http");
    g.https = host_port(settings, "https");
    g.socks = host_port(settings, "socks");
    ProxyChoice next = proxy_from_gnome(g);
    // Locked only once the settings have been read, so current() never waits for that reading.
    std::lock_guard lock(m);
    // A change that leaves the resulting choice the same, such as a new socks host while the https
    // entry is in use, is not passed on.
    if (next == gnome) return false;
    gnome = std::move(next);
    return true;
  }

  static void changed(GSettings*, gchar*, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    // read() has released the mutex by now, so on_change may call current() without a deadlock.
    if (w->read() && w->on_change) w->on_change();
  }

  void setup() {
    // Without the schema g_settings_new would abort the process.
    if (GSettingsSchemaSource* src = g_settings_schema_source_get_default()) {
      if (GSettingsSchema* schema = g_settings_schema_source_lookup(src, kSchema, TRUE)) {
        g_settings_schema_unref(schema);
        settings = g_settings_new(kSchema);
      }
    }
    // The children report their own changes; the parent's signal covers its own keys.
    if (settings) {
      read();
      // The list takes over the reference from g_settings_new, so teardown releases the parent
      // together with its children.
      watched.push_back(settings);
      for (const char* child : {"http", "https", "socks"})
        if (GSettings* c = g_settings_get_child(settings, child)) watched.push_back(c);
      for (GSettings* s : watched) g_signal_connect(s, "changed", G_CALLBACK(&Watcher::changed), this);
    }
  }

  void teardown() {
    for (GSettings* s : watched) g_object_unref(s);
  }
};

SystemProxy::SystemProxy(std::function<void()> on_change)
    : environment_(proxy_from_environment([](const char* n) { return std::getenv(n); })),
      watcher_(std::make_unique<Watcher>()) {
  // Set before the thread exists, because changed reads it there without a lock.
  watcher_->on_change = std::move(on_change);
  Watcher* w = watcher_.get();
  thread_ = std::make_unique<GlibThread>([w] { w->setup(); }, [w] { w->teardown(); });
}

SystemProxy::~SystemProxy() { thread_.reset(); }

ProxyChoice SystemProxy::current() const {
  // No lock is needed, as environment_ does not change after construction. A server found there
  // also hides GNOME's PAC address.
  if (environment_.server) return environment_;
  std::lock_guard lock(watcher_->m);
  return watcher_->gnome;
}

}  // namespace kvd::winsys
