#pragma once
// A private session bus and small services of our own on it, for tests of what
// the program does on the desktop's bus.
#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvd::test {

// A session bus: dbus-run-session around a child that waits on its standard input,
// so the bus ends when the test closes that pipe; DBUS_SESSION_BUS_ADDRESS points at
// it meanwhile. A system bus: dbus-daemon with a system-type configuration of its
// own on a private socket; DBUS_SYSTEM_BUS_ADDRESS points at it meanwhile.
class PrivateBus {
 public:
  static std::unique_ptr<PrivateBus> start(GBusType type = G_BUS_TYPE_SESSION);
  ~PrivateBus();
  const std::string& address() const { return address_; }

 private:
  PrivateBus() = default;
  static std::unique_ptr<PrivateBus> start_system();
  // Reads the address line the daemon printed and points the bus's variable at it.
  bool publish(int from, const char* variable);
  GBusType type_ = G_BUS_TYPE_SESSION;
  pid_t pid_ = -1;
  int keep_ = -1;
  std::string address_;
  std::string folder_;  // the system bus's configuration and socket
};

// One object under a well-known name on a connection and a GLib loop of its own.
class BusService {
 public:
  // The reply tuple of a method call (nullptr: an empty reply).
  using Method = std::function<GVariant*(const std::string& method, GVariant* params, const std::string& sender)>;
  using Property = std::function<GVariant*(const std::string& name)>;
  // An object the service serves: its path, its one interface and its properties.
  struct Object {
    std::string path, xml;
    Property property;
  };

  BusService(std::string name, std::string path, const std::string& xml, Method method, Property property);
  // Several objects under one name, on the given bus.
  BusService(std::string name, std::vector<Object> objects, Method method, GBusType type = G_BUS_TYPE_SESSION);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // True once the name is ours.
  bool wait_owned(std::chrono::milliseconds limit = std::chrono::seconds(10));
  GDBusConnection* connection() const { return bus_; }
  void emit(const char* interface, const char* signal, GVariant* args);
  // Called by a method while it runs: its reply carries these descriptors, which
  // the service closes once they are in it.
  void reply_fds(const std::vector<int>& fds) { reply_fds_ = fds; }
  // A call from this service's connection to another one, waiting for the reply.
  GVariant* call(const std::string& dest, const char* path, const char* interface, const char* method,
                 GVariant* args);

 private:
  struct Served {
    BusService* service;
    Object object;
    GDBusNodeInfo* info = nullptr;
    guint id = 0;
  };
  std::string name_, path_;
  std::vector<std::unique_ptr<Served>> served_;
  Method method_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint own_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  std::vector<int> reply_fds_;  // the service's thread only
  std::thread thread_;
};

// Things a fake saw, in order, and a wait for the next ones.
class Seen {
 public:
  void add(std::string what);
  std::vector<std::string> all();
  // True once `done(all())` holds.
  bool wait(const std::function<bool(const std::vector<std::string>&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

// org.kde.StatusNotifierWatcher with a host registered: records "register:<service>",
// answering a registration `answer_after` late (a panel still starting).
struct FakeWatcher {
  Seen seen;
  std::mutex mutex;
  std::vector<std::string> items;
  std::unique_ptr<BusService> service;
  explicit FakeWatcher(std::chrono::milliseconds answer_after = {});
};

// org.freedesktop.Notifications: records "notify:<replaces>:<summary>:<body>" and "close:<id>".
struct FakeNotifications {
  Seen seen;
  unsigned next = 0;
  std::unique_ptr<BusService> service;
  FakeNotifications();
};

// org.freedesktop.FileManager1: records "show:<uri>[,<uri>...]:<startup id>".
struct FakeFileManager {
  Seen seen;
  std::unique_ptr<BusService> service;
  FakeFileManager();
};

// org.freedesktop.login1's Manager.Inhibit: records "inhibit:<what>:<who>:<why>:<mode>"
// and hands out the writing end of a pipe per lock, as logind does; the lock is let
// go once every copy of that end is closed. While `hold` is set, calls wait for
// `let_go()` before they answer.
struct FakeLogind {
  Seen seen;
  std::unique_ptr<BusService> service;
  explicit FakeLogind(bool hold = false);
  ~FakeLogind();
  // Answers the calls that wait.
  void let_go();
  // True once the n-th lock (from 0) has been let go by every holder.
  bool released(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_;
  std::vector<int> ends_;  // the reading ends, one per lock handed out
};

// org.freedesktop.NetworkManager on the system bus: a primary connection whose DHCPv4
// options hold `wpad` when given; without a connection when `connected` is false.
struct FakeNetworkManager {
  std::unique_ptr<BusService> service;
  explicit FakeNetworkManager(std::optional<std::string> wpad, bool connected = true);
};

}  // namespace kvd::test
