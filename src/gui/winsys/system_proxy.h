#pragma once
// The desktop session's proxy, for downloads in the System proxy mode: the
// session's proxy variables first, then GNOME's org.gnome.system.proxy. The
// variables are read once (a session's environment does not change under us);
// the GNOME settings once and again on each change they report, on a thread of
// their own, so asking costs a lock and a copy, never a process.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/theme/glib_thread.h"

namespace kvd::winsys {

struct ProxyChoice {
  std::optional<std::string> server;  // "http://host:port" or "socks5://host:port"
  std::optional<std::string> pac_url;
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// https_proxy, http_proxy, then all_proxy (each in small letters, then capitals);
// a value without a scheme is an HTTP proxy. `get` stands for getenv.
ProxyChoice proxy_from_environment(const std::function<const char*(const char*)>& get);

// The values of org.gnome.system.proxy that matter.
struct GnomeProxy {
  std::string mode;  // "none", "manual" or "auto"
  std::string autoconfig_url;
  struct HostPort {
    std::string host;
    int port = 0;
  } http, https, socks;
};

// Manual: the https entry, else the http entry, else the socks entry (as
// socks5); an entry counts with a host and a port above 0. Auto: the PAC
// address when it is not blank. A manual proxy gives no PAC address.
ProxyChoice proxy_from_gnome(const GnomeProxy& g);

class SystemProxy {
 public:
  // on_change runs on the watcher thread after the GNOME settings changed.
  explicit SystemProxy(std::function<void()> on_change = {});
  ~SystemProxy();
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

  // Any thread.
  ProxyChoice current() const;
  std::optional<std::string> server() const { return current().server; }
  std::optional<std::string> pac_url() const { return current().pac_url; }

  struct Watcher;

 private:
  ProxyChoice environment_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<GlibThread> thread_;  // last: stopped before the watcher goes
};

}  // namespace kvd::winsys
