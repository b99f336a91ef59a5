/*
 * Finds the proxy script address that the DHCP server announced. dhcp_pac_url asks NetworkManager
 * over the system bus, then reads the systemd-networkd leases, then those of dhclient, and returns
 * the first address that accept() lets through. An unusable value is reported on stderr and the
 * search goes on. The lease parsers work on text alone, while dhcp_pac_url does the file reading.
 * The bus part runs under a Watchdog and a shared deadline, so it needs no other timeout.
 */
#include "vekil/dhcp.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/text.h"

namespace kvd::vekil {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drops the one reference the unique_ptr owns. A unique_ptr does not call its deleter for null, so
// no check is needed.
struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// Serves both as the bus name and as the interface of the root object.
constexpr const char* NM_NAME = "org.freedesktop.NetworkManager";

// Cancels every bus step once the time is up, so a daemon that accepts the
// connection and then says nothing cannot hold a download back.
class Watchdog {
 public:
  Watchdog(GCancellable* cancel, std::chrono::milliseconds limit)
      : thread_([this, cancel, limit] {
          std::unique_lock lock(mu_);
          // wait_for returns the predicate's value, so a spurious wake-up does not cancel; only a
          // timeout with done_ still false does.
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancel);
        }) {}
  // Sets done_ under the lock so the waiting thread cannot miss it. The join ensures the
  // cancellable is no longer touched afterwards, so it has to outlive this object.
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  // Declared last because the thread starts during construction and uses the three members above
  // at once.
  std::thread thread_;
};

Variant nm_property(GDBusConnection* bus, const char* path, const char* interface, const char* name,
                    std::chrono::steady_clock::time_point deadline, GCancellable* cancel) {
  // Each call gets only what is left of the common deadline, so several slow replies cannot add up
  // past the limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Stops here also because a timeout of -1 would ask GDBus for its default one.
  if (left <= 0ms) return nullptr;
  // The reply is a variant wrapped in a tuple. NO_AUTO_START keeps the query from launching a
  // NetworkManager that is not running.
  GVariant* reply = g_dbus_connection_call_sync(bus, NM_NAME, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left.count()),
                                                cancel, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Takes a reference of its own to the inner value, so the reply can be released first.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return Variant(value);
}

// An object path other than "/" (NetworkManager's "none").
std::optional<std::string> object_path(const Variant& v) {
  // The type is checked before the string is read; a missing property and one of another type both
  // give nothing.
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
  std::string path = g_variant_get_string(v.get(), nullptr);
  if (path.empty() || path == "/") return std::nullopt;
  return path;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Lets one range cover both cases: 'F' becomes 'f' and gives 15.
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "68:74:74:70" or "68747470": the bytes, or nothing when it is not hex.
std::optional<std::string> from_hex(std::string_view text, bool colons) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Every byte but the first needs a colon before it. A trailing colon fails below, as no digit
    // follows it.
    if (colons && !out.empty()) {
      if (text[i] != ':') return std::nullopt;
      ++i;
    }
    // dhclient leaves out a leading zero ("a:b" for 0a:0b).
    const std::size_t start = i;
    int value = 0;
    while (i < text.size() && i - start < 2 && hex_digit(text[i]) >= 0) value = value * 16 + hex_digit(text[i++]);
    // Without colons a byte is exactly two digits, so "687" is refused rather than guessed at.
    if (i == start || (!colons && i - start != 2)) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One dhclient lease: its option statements and when it expires.
struct Lease {
  std::vector<std::pair<std::string, std::string>> options;  // name, value as written
  // Stays empty when the statement is absent or unreadable; dhclient_lease_wpad then treats the
  // lease as current.
  std::optional<std::chrono::system_clock::time_point> expires;
  bool never = false;
};

// "4 2026/12/31 10:00:00" (UTC), "epoch 1767175200" or "never".
void read_expiry(std::string_view text, Lease& lease) {
  text = trim_ascii(text);
  if (text == "never") {
    lease.never = true;
    return;
  }
  std::uint64_t seconds = 0;
  if (text.starts_with("epoch ")) {
    std::string_view number = trim_ascii(text.substr(6));
    if (parse_decimal(number, seconds)) lease.expires = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
    return;
  }
  std::tm tm{};
  int weekday = 0;
  const std::string copy(text);
  // All seven numbers must be present, or the expiry stays unset.
  if (std::sscanf(copy.c_str(), "%d %d/%d/%d %d:%d:%d", &weekday, &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 7)
    return;
  // std::tm counts years from 1900 and months from 0, so 2026/12 becomes 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  lease.expires = std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// The text of a quoted dhclient value: \" \\ and \ooo undone.
std::string unquote(std::string_view quoted) {
  std::string out;
  // Runs from after the opening quote to before the closing one.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    // A backslash right before the closing quote has nothing to escape and is kept.
    if (c != '\\' || i + 2 >= quoted.size()) {
      out.push_back(c);
      continue;
    }
    if (quoted[i + 1] >= '0' && quoted[i + 1] <= '7') {
      int value = 0, digits = 0;
      // Takes up to three octal digits without reaching the closing quote: \057 gives 5 * 8 + 7 =
      // 47, a slash.
      while (digits < 3 && i + 1 < quoted.size() - 1 && quoted[i + 1] >= '0' && quoted[i + 1] <= '7') {
        value = value * 8 + (quoted[++i] - '0');
        ++digits;
      }
      out.push_back(static_cast<char>(value));
    } else {
      out.push_back(quoted[++i]);
    }
  }
  return out;
}

// Splits a lease file into its "lease { ... }" blocks, statement by statement;
// quotes and comments are respected.
std::vector<Lease> read_leases(std::string_view text) {
  std::vector<Lease> leases;
  std::string statement;
  int depth = 0;
  bool in_lease = false;
  // Files a finished statement under the given lease. With null it only clears the buffer, which
  // is how statements outside a lease or in nested blocks are dropped.
  auto finish = [&](Lease* lease) {
    std::string_view s = trim_ascii(statement);
    if (lease && s.starts_with("option ")) {
      s = trim_ascii(s.substr(7));
      const std::size_t space = s.find_first_of(" \t");
      if (space != std::string_view::npos)
        lease->options.emplace_back(std::string(s.substr(0, space)), std::string(trim_ascii(s.substr(space))));
    } else if (lease && s.starts_with("expire ")) {
      read_expiry(s.substr(7), *lease);
    }
    statement.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // The string is copied whole with its quotes, so a semicolon, brace or # inside it does not
      // end anything. The quotes also tell dhclient_lease_wpad how to decode the value.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // An unterminated string, or an escape at the very end, runs past the text and is held to
      // its last character.
      end = std::min(end, text.size() - 1);
      statement.append(text.substr(i, end - i + 1));
      i = end;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '{') {
      // Only a block named "lease" at the top level opens a lease, but every brace counts towards
      // the depth.
      if (depth++ == 0 && trim_ascii(statement) == "lease") {
        in_lease = true;
        leases.emplace_back();
      }
      statement.clear();
    } else if (c == '}') {
      // A stray closing brace must not push the depth below 0.
      if (depth > 0 && --depth == 0) in_lease = false;
      statement.clear();
    } else if (c == ';') {
      // The pointer is used at once and not kept, since a later emplace_back may move the leases.
      finish(in_lease && depth == 1 ? &leases.back() : nullptr);
    } else {
      // Line breaks and tabs become spaces, so the "option " prefix matches even when a statement
      // spans lines.
      statement.push_back(c == '\n' || c == '\t' ? ' ' : c);
    }
  }
  // A block cut off before its closing brace is still included, with the statements that were
  // completed.
  return leases;
}

// Control characters become '?', so an announced value cannot break up the message or steer the
// terminal. The cast keeps bytes from 0x80 up from comparing as negative.
std::string printable(std::string_view text) {
  std::string out = echo_text(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// The usable address, or nothing with a line saying why the value was passed over.
std::optional<std::string> accept(const std::optional<std::string>& announced, std::string_view where) {
  // Nothing announced is the normal case and prints nothing.
  if (!announced) return std::nullopt;
  auto url = usable_pac_url(*announced);
  if (!url)
    std::fprintf(stderr, "kvd: proxy discovery: %.*s announced \"%s\", which is not an http(s) address; passed over\n",
                 static_cast<int>(where.size()), where.data(), printable(*announced).c_str());
  return url;
}

// The regular files of a folder, by name.
std::vector<fs::path> files_in(const fs::path& folder, std::string_view suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing folder gives an empty list, and an error on the way ends the walk with what was
  // found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Has its own error code so that one entry whose type cannot be read is skipped without ending
    // the loop.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && it->path().filename().string().ends_with(suffix)) out.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice between several files repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Strips trailing NUL bytes first, then wants an http or https scheme, a host and no blanks or
// control characters. The address is otherwise returned as announced.
std::optional<std::string> usable_pac_url(std::string_view announced) {
  while (!announced.empty() && announced.back() == '\0') announced.remove_suffix(1);
  std::size_t rest = 0;
  if (starts_with_ascii_nocase(announced, "http://"))
    rest = 7;
  else if (starts_with_ascii_nocase(announced, "https://"))
    rest = 8;
  else
    return std::nullopt;
  if (rest == announced.size() || announced.find_first_of("/?#@", rest) == rest) return std::nullopt;
  for (char c : announced)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  return std::string(announced);
}

std::optional<std::string> network_manager_wpad(std::chrono::milliseconds limit) {
  // Declared before the watchdog, so it is destroyed after the watchdog's thread has been joined.
  std::unique_ptr<GCancellable, GObjectFree> cancel(g_cancellable_new());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Covers the address lookup and the connection, which take no timeout of their own.
  Watchdog watchdog(cancel.get(), limit);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancel.get(), nullptr);
  if (!address) return std::nullopt;
  // A connection of our own: the shared one would outlive the bus a test points at.
  std::unique_ptr<GDBusConnection, GObjectFree> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel.get(), nullptr));
  g_free(address);
  if (!bus) return std::nullopt;
  std::optional<std::string> result;
  // Follows three links: the primary connection, its DHCPv4 configuration, then that one's
  // options. A missing link ends the walk with no result.
  if (auto active = object_path(nm_property(bus.get(), "/org/freedesktop/NetworkManager", NM_NAME, "PrimaryConnection",
                                            deadline, cancel.get()))) {
    if (auto config = object_path(nm_property(bus.get(), active->c_str(), "org.freedesktop.NetworkManager.Connection.Active",
                                              "Dhcp4Config", deadline, cancel.get()))) {
      Variant options = nm_property(bus.get(), config->c_str(), "org.freedesktop.NetworkManager.DHCP4Config", "Options",
                                    deadline, cancel.get());
      if (options && g_variant_is_of_type(options.get(), G_VARIANT_TYPE_VARDICT)) {
        Variant wpad(g_variant_lookup_value(options.get(), "wpad", G_VARIANT_TYPE_STRING));
        if (wpad) result = g_variant_get_string(wpad.get(), nullptr);
      }
    }
  }
  // Passes no cancellable, since one the watchdog has already cancelled would make the close fail.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return result;
}

std::optional<std::string> networkd_lease_wpad(std::string_view lease) {
  for (std::string_view line : split_lines(lease)) {
    line = trim_ascii(line);
    // The first such line decides: if its hex is malformed the result is empty and later lines are
    // not tried.
    if (line.starts_with("OPTION_252=")) return from_hex(line.substr(11), false);
  }
  return std::nullopt;
}

std::vector<std::string> dhclient_wpad_names(std::string_view conf) {
  std::vector<std::string> names{"wpad"};
  // Wrapping the configuration in a lease block puts its top-level option statements at depth 1,
  // where read_leases collects them. "option proxy-autoconf code 252 = text;" thus adds
  // proxy-autoconf to the names.
  for (const Lease& block : read_leases("lease {" + std::string(conf) + "}")) {
    for (const auto& [name, value] : block.options) {
      // "option proxy-autoconf code 252 = text": name, then "code 252 = text".
      auto words = split_unicode_space(value);
      if (words.size() >= 2 && words[0] == "code" && words[1] == "252" &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
  }
  return names;
}

std::optional<std::string> dhclient_lease_wpad(std::string_view leases, const std::vector<std::string>& names,
                                               std::chrono::system_clock::time_point now) {
  std::optional<std::string> found;
  for (const Lease& lease : read_leases(leases)) {
    // Skips only leases known to be over; "never" and an unknown expiry both count as current.
    if (!lease.never && lease.expires && *lease.expires <= now) continue;
    for (const auto& [name, value] : lease.options) {
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      // Each match replaces the one before, so the last current lease in the text wins, even if
      // its value cannot be decoded. Quoted values are text, others hex with colons.
      found = value.starts_with('"') ? std::optional(unquote(value)) : from_hex(value, true);
    }
  }
  return found;
}

std::optional<std::string> dhcp_pac_url(const WpadSources& sources) {
  if (sources.network_manager)
    if (auto url = accept(network_manager_wpad(sources.bus_limit), "NetworkManager")) return url;
  for (const fs::path& file : files_in(sources.root / "run/systemd/netif/leases", "")) {
    auto text = read_file(file);
    if (!text) continue;
    if (auto url = accept(networkd_lease_wpad(*text), file.string())) return url;
  }
  auto conf = read_file(sources.root / "etc/dhcp/dhclient.conf");
  // Without a readable configuration the only name searched for is "wpad".
  const auto names = dhclient_wpad_names(conf ? *conf : "");
  for (const fs::path& file : files_in(sources.root / "var/lib/dhcp", ".leases")) {
    auto text = read_file(file);
    if (!text) continue;
    if (auto url = accept(dhclient_lease_wpad(*text, names, std::chrono::system_clock::now()), file.string())) return url;
  }
  return std::nullopt;
}

}  // namespace kvd::vekil
