#pragma once
// What the application core needs of the desktop and of time, as small interfaces:
// the window fills them in, tests fake them. The core never reads a clock or
// touches the desktop any other way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvd::app {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0;
  int weekday = 4;  // 0 = Sunday
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  // Seconds since 1970 UTC; 0 before.
  virtual std::uint64_t unix_seconds() = 0;
  virtual LocalTime local() = 0;
  // The toolkit's input time: seconds since the program started.
  virtual double frame_seconds() = 0;
};

// The system's clocks; the frame clock counts from construction.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_seconds() override;
  LocalTime local() override;
  double frame_seconds() override;

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

enum class Sound : unsigned char { Finished, Failed };

// What the desktop's file chooser is asked for.
struct FileChoice {
  enum class Kind : unsigned char { Open, Save, Folder } kind = Kind::Open;
  std::string filter_name;              // one filter, e.g. "Metin"; none for folders
  std::vector<std::string> extensions;  // without dots
  std::string proposed_name;            // for saving
  std::filesystem::path start_folder;   // where the chooser opens; empty: its own choice
  bool operator==(const FileChoice&) const = default;
};
using FileChosen = std::function<void(std::optional<std::filesystem::path>)>;
// The notification-area icon's menu, in the language of the moment it was shown.
struct TrayTexts {
  std::string show, stop_all, exit;
};

// Commands chosen on the icon, filled on the tray's own thread and taken by the frame.
struct TrayShared {
  enum Command : std::uint8_t { Show = 0, StopAll = 1, Exit = 2 };
  std::mutex mutex;
  std::vector<std::uint8_t> commands;
};

struct ClipboardChange {
  std::uint32_t sequence = 0;
  std::optional<std::string> text;  // nothing without text or when its owner did not answer in time
};

// The desktop's services. Every call may come from the user-interface thread only,
// except repaint, which any thread may call.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void repaint() {}
  // The clipboard's text now, for a paste the user asked for: waits for its owner
  // for a limited time only, nothing then.
  virtual std::optional<std::string> clipboard_text() { return std::nullopt; }
  // One more for every change of the clipboard, counted once the change's text has
  // been read; cheap enough for every frame.
  virtual std::uint32_t clipboard_sequence() { return 0; }
  // The last change counted and the text it brought.
  virtual ClipboardChange clipboard_change() { return {clipboard_sequence(), std::nullopt}; }
  virtual void set_clipboard_text(const std::string&) {}
  virtual void play_sound(Sound) {}
  // A notice on the tray icon; nothing without one.
  virtual void notify(const std::string& /*title*/, const std::string& /*text*/) {}
  // Removes the last notice after `seconds` unless another one came meanwhile.
  virtual void clear_notice_after(double /*seconds*/) {}
  // The notification-area icon: shown where the desktop has a tray host; its menu's
  // commands land in `commands`, each waking a frame. start_tray again replaces the texts.
  virtual void start_tray(const TrayTexts& /*texts*/, std::shared_ptr<TrayShared> /*commands*/) {}
  // A tray host shows the icon, so a hidden window can come back through it.
  virtual bool tray_shown() { return false; }
  virtual void remove_tray_icon() {}
  // Takes the window off the screen and the taskbar; show_window brings it back.
  virtual void hide_to_tray() {}
  virtual bool window_visible() { return true; }
  // Brings the window back (from the tray too) and gives it the focus.
  virtual void show_window() {}
  // Un-minimises the window and gives it the focus; one hidden in the tray stays there.
  virtual void focus_window() {}
  virtual void show_in_folder(const std::filesystem::path&) {}
  virtual void open_file(const std::filesystem::path&) {}
  // Shows the file chooser without holding up the caller: `chosen` runs once, on a
  // thread of the desktop's own, with the path or none when the user cancelled;
  // when the session has no chooser at all, `no_chooser` runs there instead. The
  // window is asked to repaint after either.
  virtual void choose_file(const FileChoice&, FileChosen /*chosen*/, std::function<void()> no_chooser) {
    no_chooser();
  }
  // A program and its arguments, never through a shell, started in `folder` when one
  // is given, not waited for; the runner reaps it. The error text when it could not
  // be started.
  virtual std::optional<std::string> run_command(const std::vector<std::string>& /*argv*/,
                                                 const std::filesystem::path& /*folder*/ = {}) {
    return std::nullopt;
  }
  // Holds off system sleep while on: a logind "sleep" inhibitor by default.
  virtual void keep_awake(bool on);
  // Wakes the machine from sleep at the Unix second given; none cancels. By default a
  // CLOCK_REALTIME_ALARM timer, which needs CAP_WAKE_ALARM: without it nothing wakes.
  virtual void set_wake_timer(std::optional<std::uint64_t> due_unix_seconds);
  // The desktop session's proxy (https_proxy, then http_proxy, then all_proxy of the
  // environment by default) and its automatic-configuration address.
  virtual std::optional<std::string> system_proxy_server();
  virtual std::optional<std::string> system_pac_url() { return std::nullopt; }
};

}  // namespace kvd::app
