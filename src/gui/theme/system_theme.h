#pragma once
// Which theme is in effect, and whether the desktop prefers dark or light.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "gui/theme/glib_thread.h"
#include "gui/theme/theme_file.h"

namespace kvd {

// The portal's color-scheme: 1 prefers dark, 2 prefers light, anything else says nothing.
std::optional<bool> dark_from_color_scheme(std::uint32_t value);
// A GTK theme name such as "Adwaita-dark" or "Adwaita:dark"; empty says nothing.
std::optional<bool> dark_from_gtk_theme(std::string_view name);

// The theme of `id`, or the first of the list when none has it (the list is never empty).
const ThemeFile& theme_for_id(std::span<const ThemeFile> list, std::string_view id);

// Without following the system: `theme` as it is, even when no theme has that id.
// Following it: `theme` when that theme's darkness matches the system, else the
// house theme of the system's kind.
std::string effective_theme_id(std::string_view theme, bool follow_system, std::span<const ThemeFile> list,
                               bool system_dark);

// The icon theme the user chose for the desktop: GSettings' icon-theme, else
// gtk-icon-theme-name of gtk-3.0/settings.ini; none when neither names one.
std::optional<std::string> desktop_icon_theme();

// The desktop's light/dark preference: the portal's org.freedesktop.appearance
// color-scheme on the session bus, else the GTK theme name (GTK_THEME, GSettings,
// gtk-3.0/settings.ini); dark when nothing says otherwise. Read once, then only
// when the portal or GSettings reports a change, on a thread of its own, so
// asking costs one atomic load.
class DesktopScheme {
 public:
  // on_change runs on the watcher thread after the value changed: wake the window
  // there; the drawing thread then applies the theme again if it follows the system.
  explicit DesktopScheme(std::function<void()> on_change = {});
  ~DesktopScheme();
  DesktopScheme(const DesktopScheme&) = delete;
  DesktopScheme& operator=(const DesktopScheme&) = delete;

  bool dark() const { return dark_.load(std::memory_order_relaxed); }
  // Where the value came from: "portal", "gsettings", "gtk-theme", "settings.ini" or "none".
  std::string source() const;

  struct Watcher;

 private:
  std::atomic<bool> dark_{true};
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<GlibThread> thread_;  // last: stopped before the watcher goes
};

}  // namespace kvd
