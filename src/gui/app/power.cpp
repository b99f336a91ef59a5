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

#include "gui/app/power.h"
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

}  // namespace

// One bus call: cancelled from another thread through its GCancellable.
struct SleepInhibitor::Call {
  GCancellable* cancel = g_cancellable_new();
  ~Call() { g_object_unref(cancel); }
};

namespace {

// The descriptor logind gives for the lock; -1 when there is no bus, no logind, or
// the call was cancelled.
int take_lock(const std::string& bus_address, GCancellable* cancel) {
  gchar* address = bus_address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancel, nullptr)
                                       : g_strdup(bus_address.c_str());
  if (!address) return -1;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, nullptr);
  g_free(address);
  if (!bus) return -1;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep", "Marlune Download Manager", "Downloads are running", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, cancel, nullptr);
  int fd = -1;
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) fd = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  if (fds) g_object_unref(fds);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return fd;
}

}  // namespace

SleepInhibitor::SleepInhibitor(std::string bus_address) : address_(std::move(bus_address)) {}

SleepInhibitor::~SleepInhibitor() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    if (call_) g_cancellable_cancel(call_->cancel);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SleepInhibitor::set(bool on) {
  {
    std::lock_guard lock(m_);
    want_ = on;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

bool SleepInhibitor::held() {
  std::lock_guard lock(m_);
  return fd_ >= 0;
}

void SleepInhibitor::run() {
  std::unique_lock lock(m_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || want_ != (fd_ >= 0); });
    if (stop_) break;
    if (!want_) {
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    auto call = std::make_shared<Call>();
    call_ = call;
    lock.unlock();
    const int got = take_lock(address_, call->cancel);
    lock.lock();
    call_.reset();
    if (got < 0) {
      // Nobody to ask (no logind, no bus): wait for the next change of mind.
      changed_.wait(lock, [&] { return stop_ || !want_; });
      continue;
    }
    fd_ = got;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Desktop::keep_awake(bool on) {
  static SleepInhibitor inhibitor;
  inhibitor.set(on);
}

void Desktop::set_wake_timer(std::optional<std::uint64_t> due_unix_seconds) {
  WakeAlarm::get().set(due_unix_seconds);
}

}  // namespace kvd::app
