/*
 * Decides which theme applies and tracks whether the desktop prefers dark. DesktopScheme starts a
 * GlibThread on which its Watcher connects to the session bus and GSettings, reads the first value
 * and then waits for change signals. Each signal leads to recompute, which goes through the
 * sources in order of priority and publishes the result in an atomic that other threads read. Only
 * the name of the source needs a mutex.
 */
#include "gui/theme/system_theme.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kvd {

std::optional<bool> dark_from_color_scheme(std::uint32_t value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

// Any name with "dark" in it, in whatever case, counts as dark and every other non-empty name as
// light, so "Adwaita" gives false, not none.
std::optional<bool> dark_from_gtk_theme(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("dark") != std::string::npos;
}

// The reference points into the caller's list and is valid only as long as those elements are.
const ThemeFile& theme_for_id(std::span<const ThemeFile> list, std::string_view id) {
  auto it = std::ranges::find(list, id, &ThemeFile::id);
  return it != list.end() ? *it : list.front();
}

std::string effective_theme_id(std::string_view theme, bool follow_system, std::span<const ThemeFile> list,
                               bool system_dark) {
  if (!follow_system) return std::string(theme);
  auto it = std::ranges::find(list, theme, &ThemeFile::id);
  // An id that is not in the list is treated like one of the wrong darkness: the house theme takes
  // over.
  if (it != list.end() && it->dark == system_dark) return it->id;
  return system_dark ? "marlune-lacivert" : "marlune-acik";
}

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsIface = "org.freedesktop.portal.Settings";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// The values of gtk-3.0/settings.ini under the user's configuration folder, by key.
std::optional<std::string> settings_ini_value(std::string_view wanted) {
  std::filesystem::path dir;
  // An empty variable counts as unset, so XDG_CONFIG_HOME="" falls through to HOME.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    dir = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dir = std::filesystem::path(h) / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(dir / "gtk-3.0" / "settings.ini");
  std::optional<std::string> found;
  // Section headers are not looked at, and a key that occurs twice gives its last value. A file
  // that cannot be opened yields no lines and so none.
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      auto b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    if (trim(line.substr(0, eq)) == wanted) found = trim(line.substr(eq + 1));
  }
  return found;
}

std::optional<std::string> settings_ini_theme(bool& prefers_dark) {
  const auto dark = settings_ini_value("gtk-application-prefer-dark-theme");
  // Only the exact values "1" and "true" count; a missing key means no preference for dark.
  prefers_dark = dark && (*dark == "1" || *dark == "true");
  return settings_ini_value("gtk-theme-name");
}

// A key of the desktop's interface settings, only when the user set it: the
// schema's default says nothing about this desktop. None without the schema.
std::optional<std::string> interface_user_value(const char* key) {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  // The lookup has to come first, because g_settings_new ends the process when the schema is not
  // installed. The same holds for reading a key the schema lacks.
  GSettingsSchema* schema = src ? g_settings_schema_source_lookup(src, kInterfaceSchema, TRUE) : nullptr;
  if (!schema) return std::nullopt;
  const bool has = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  if (!has) return std::nullopt;
  GSettings* settings = g_settings_new(kInterfaceSchema);
  GVariant* value = g_settings_get_user_value(settings, key);
  g_object_unref(settings);
  if (!value) return std::nullopt;
  // Copied before the unref below, since the string belongs to the variant.
  std::string out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

}  // namespace

std::optional<std::string> desktop_icon_theme() {
  // An empty value is treated as no choice and lets the next source speak.
  if (auto chosen = interface_user_value("icon-theme"); chosen && !chosen->empty()) return chosen;
  if (auto ini = settings_ini_value("gtk-icon-theme-name"); ini && !ini->empty()) return ini;
  return std::nullopt;
}

// Lives on the watcher thread: apart from `source`, which the mutex guards, its state is used
// there once the thread has started, so the portal value and the GLib handles need no lock.
struct DesktopScheme::Watcher {
  DesktopScheme* owner = nullptr;
  std::function<void()> on_change;
  GDBusConnection* bus = nullptr;
  guint signal_id = 0;
  GSettings* settings = nullptr;
  std::optional<std::uint32_t> portal_value;
  std::mutex source_mutex;
  std::string source = "none";

  // Asks with a blocking call of at most two seconds per method. Any failure leaves the value
  // empty, so recompute moves on to the GTK sources.
  void read_portal() {
    portal_value.reset();
    if (!bus) return;
    for (const char* method : {"ReadOne", "Read"}) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kPortalName, kPortalPath, kSettingsIface, method,
          g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      if (!reply) {
        // Without a portal on the bus the second method would fail the same way, so it is not
        // tried.
        bool no_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_clear_error(&error);
        if (no_portal) return;
        continue;  // an older portal has only Read
      }
      GVariant* value = nullptr;
      // Takes off the outer variant and gives a new reference. After ReadOne this is the number
      // already; after Read it is still a variant.
      g_variant_get(reply, "(v)", &value);
      // Read wraps the value in one more variant.
      while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
      }
      if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) portal_value = g_variant_get_uint32(value);
      if (value) g_variant_unref(value);
      g_variant_unref(reply);
      return;
    }
  }

  // Recomputes the preference from what is known; gives true when it changed.
  bool recompute() {
    bool dark = true;
    std::string from = "none";
    // Each source is used only if it gives an answer. A portal value of 0 says nothing, so
    // GTK_THEME is asked next, then GSettings, then settings.ini.
    if (auto d = portal_value ? dark_from_color_scheme(*portal_value) : std::nullopt) {
      dark = *d, from = "portal";
    } else if (const char* env = std::getenv("GTK_THEME"); env && dark_from_gtk_theme(env)) {
      dark = *dark_from_gtk_theme(env), from = "gtk-theme";
    } else if (auto g = gsettings_theme(); g && dark_from_gtk_theme(*g)) {
      dark = *dark_from_gtk_theme(*g), from = "gsettings";
    } else {
      bool prefers_dark = false;
      auto ini = settings_ini_theme(prefers_dark);
      // The explicit preference for dark outranks the theme name: with "true" and "Adwaita" in the
      // file the result is dark.
      if (prefers_dark) {
        dark = true, from = "settings.ini";
      } else if (ini && dark_from_gtk_theme(*ini)) {
        dark = *dark_from_gtk_theme(*ini), from = "settings.ini";
      }
    }
    {
      // The lock ends before on_change can run, so the callback may call source() without a
      // deadlock.
      std::lock_guard lock(source_mutex);
      source = from;
    }
    // The exchange stores and compares in one step. The source is updated even when the darkness
    // stays the same.
    return owner->dark_.exchange(dark) != dark;
  }

  std::optional<std::string> gsettings_theme() {
    // Only a theme the user chose: the schema's default says nothing about this desktop.
    if (!settings) return std::nullopt;
    GVariant* value = g_settings_get_user_value(settings, "gtk-theme");
    if (!value) return std::nullopt;
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  }

  void changed() {
    if (recompute() && on_change) on_change();
  }

  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from params, but the value is a reference of its own and is
    // released at the end.
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
      // A value of another type clears the old one instead of keeping it, which hands the decision
      // to the GTK sources.
      w->portal_value.reset();
      if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) w->portal_value = g_variant_get_uint32(value);
      w->changed();
    }
    if (value) g_variant_unref(value);
  }

  static void on_gsettings(GSettings*, gchar*, gpointer self) { static_cast<Watcher*>(self)->changed(); }

  void setup() {
    // Opens a private connection instead of sharing the process-wide one, so teardown can drop it
    // without affecting others.
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (bus) {
      // Subscribed before the first read, so a change made in between is not missed. The callback
      // arrives on the context that is the thread's default here.
      signal_id = g_dbus_connection_signal_subscribe(bus, nullptr, kSettingsIface, "SettingChanged", kPortalPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Watcher::on_portal_signal,
                                                     this, nullptr);
      read_portal();
    }
    if (GSettingsSchemaSource* src = g_settings_schema_source_get_default()) {
      if (GSettingsSchema* schema = g_settings_schema_source_lookup(src, kInterfaceSchema, TRUE)) {
        g_settings_schema_unref(schema);
        settings = g_settings_new(kInterfaceSchema);
        g_signal_connect(settings, "changed::gtk-theme", G_CALLBACK(&Watcher::on_gsettings), this);
      }
    }
    // The result is ignored: on_change does not run for the first value, which is ready when the
    // DesktopScheme constructor returns.
    recompute();
  }

  // Runs after the loop has ended, on the same thread, so no callback can be using these handles.
  void teardown() {
    if (settings) g_object_unref(settings);
    if (bus) {
      if (signal_id) g_dbus_connection_signal_unsubscribe(bus, signal_id);
      g_object_unref(bus);
    }
  }
};

DesktopScheme::DesktopScheme(std::function<void()> on_change) : watcher_(std::make_unique<Watcher>()) {
  watcher_->owner = this;
  watcher_->on_change = std::move(on_change);
  Watcher* w = watcher_.get();
  // Started last, because setup already uses owner. The raw pointer holds since the watcher
  // outlives the thread.
  thread_ = std::make_unique<GlibThread>([w] { w->setup(); }, [w] { w->teardown(); });
}

// Joins the thread while the watcher and the atomic still exist; its callbacks use both.
DesktopScheme::~DesktopScheme() { thread_.reset(); }

std::string DesktopScheme::source() const {
  std::lock_guard lock(watcher_->source_mutex);
  return watcher_->source;
}

}  // namespace kvd
