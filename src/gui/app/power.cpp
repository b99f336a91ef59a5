// The desktop's power services by default: a logind "sleep" inhibitor while
// downloads run, and a wake-up alarm for the next scheduled start.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>

#include "gui/app/services.h"

namespace kvd::app {

namespace {

// One alarm timer for the process, made on first use. Without CAP_WAKE_ALARM the
// kernel refuses it, and every later call does nothing: schedules still run, but
// only while the machine is awake.
class WakeAlarm {
 public:
  static WakeAlarm& get() {
    static WakeAlarm alarm;
    return alarm;
  }
  void set(std::optional<std::uint64_t> due) {
    std::lock_guard lock(m_);
    if (fd_ < 0) return;
    itimerspec spec{};
    if (due) {
      constexpr std::uint64_t max_time = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max());
      spec.it_value.tv_sec = static_cast<time_t>(std::min(*due, max_time));
    }
    // An all-zero value disarms it.
    (void)timerfd_settime(fd_, due ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
  }

 private:
  WakeAlarm() : fd_(timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK)) {}
  std::mutex m_;
  int fd_;
};

// logind keeps the inhibitor while the descriptor it hands back stays open.
class SleepInhibitor {
 public:
  static SleepInhibitor& get() {
    static SleepInhibitor inhibitor;
    return inhibitor;
  }
  void set(bool on) {
    std::lock_guard lock(m_);
    if (!on) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    if (fd_ >= 0) return;
    fd_ = take();
  }

 private:
  static int take() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return -1;
    }
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Marlune Download Manager", "Downloads are running", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
    int fd = -1;
    if (reply) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      if (fds && index >= 0) fd = g_unix_fd_list_get(fds, index, nullptr);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    if (fds) g_object_unref(fds);
    g_object_unref(bus);
    return fd;
  }
  std::mutex m_;
  int fd_ = -1;
};

}  // namespace

void Desktop::keep_awake(bool on) { SleepInhibitor::get().set(on); }

void Desktop::set_wake_timer(std::optional<std::uint64_t> due_unix_seconds) {
  WakeAlarm::get().set(due_unix_seconds);
}

}  // namespace kvd::app
