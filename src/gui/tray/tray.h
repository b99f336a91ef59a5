#pragma once
// The notification-area icon: a StatusNotifierItem with a DBusMenu menu on the
// session bus, and its notices through org.freedesktop.Notifications. It lives on
// a bus connection and a GLib loop of its own, on the tray's thread; the icon counts
// as shown once a StatusNotifierWatcher took it and reports a tray host. Without a
// watcher (no panel, a bare X server) it is never shown, and the window closes for real.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/app/services.h"

namespace kvd::tray {

// Cut to at most `units` UTF-16 code units, never inside a character.
std::string cut_utf16(std::string_view text, std::size_t units);

class Tray {
 public:
  // `wake` is called from the tray's thread after every menu command and whenever
  // the icon comes or goes.
  explicit Tray(std::function<void()> wake);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Publishes the menu texts and the command list; the first call (and the first
  // after remove) puts the icon on the bus.
  void start(const app::TrayTexts& texts, std::shared_ptr<app::TrayShared> commands);
  // The icon leaves the bus; the tray's thread stays.
  void remove();
  bool shown() const;

  // A notice (title cut to 63, text to 255 UTF-16 units) replacing the previous one;
  // nothing while the icon is not shown.
  void notify(const std::string& title, const std::string& text);
  // Closes the current notice after `seconds` unless a newer one came meanwhile.
  void clear_after(double seconds);

  // The bus name the icon is served under (empty before start).
  std::string service_name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::tray
