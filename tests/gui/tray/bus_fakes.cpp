/*
 * Runs a real D-Bus daemon for a test and puts small services on it that answer like the desktop's
 * own. PrivateBus starts the daemon and sets the environment variable by which GLib finds it, so
 * it has to exist before a BusService is made and outlive it. Each BusService has a thread with
 * its own GLib loop and connection, and runs the fake's method and property callbacks there. The
 * fakes note what they were asked in a Seen, which the test's thread reads or waits on. Both sides
 * therefore share state only under a mutex.
 */
#include "bus_fakes.h"

#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kvd::test {

namespace {

// Anyone on the test's own bus may own any name and call anything.
constexpr const char* SYSTEM_BUS_CONFIG = R"xml(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)xml";

}  // namespace

// Takes the address one byte at a time up to the newline, the end of the pipe or an error. A child
// that could not start its program exits and closes the pipe, so the address stays empty, the
// variable is left alone and the result is false.
bool PrivateBus::publish(int from, const char* variable) {
  char c;
  while (read(from, &c, 1) == 1 && c != '\n') address_ += c;
  close(from);
  if (address_.empty()) return false;
  setenv(variable, address_.c_str(), 1);
  return true;
}

std::unique_ptr<PrivateBus> PrivateBus::start_system() {
  std::unique_ptr<PrivateBus> bus(new PrivateBus);
  // Set before the first early return, because the destructor chooses by type whether to signal
  // the daemon and which variable to unset.
  bus->type_ = G_BUS_TYPE_SYSTEM;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/kvd-system-bus-XXXXXX";
  if (!mkdtemp(name)) return nullptr;
  bus->folder_ = name;
  std::string config = SYSTEM_BUS_CONFIG;
  // 8 is the length of "@SOCKET@"; the socket lands in the new folder, so buses running side by
  // side do not collide.
  config.replace(config.find("@SOCKET@"), 8, bus->folder_ + "/bus");
  const std::string config_path = bus->folder_ + "/system.conf";
  if (FILE* f = fopen(config_path.c_str(), "w")) {
    fputs(config.c_str(), f);
    fclose(f);
  }
  int out[2];
  if (pipe(out) != 0) return nullptr;
  bus->pid_ = fork();
  if (bus->pid_ == 0) {
    // If the test dies without running the destructor, the kernel ends the daemon with this
    // signal.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The daemon prints its address on descriptor 1, as --print-address=1 asks, which is now the
    // pipe that publish reads.
    dup2(out[1], 1);
    close(out[0]);
    const std::string arg = "--config-file=" + config_path;
    // With --nofork the daemon keeps the pid that fork returned, so the destructor's kill and
    // waitpid reach it.
    execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", "--print-address=1",
           static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves out the exit handlers and stdio buffers copied
    // from the test process.
    _exit(127);
  }
  // While the parent held this end too, publish would wait forever on a daemon that died without
  // printing a line.
  close(out[1]);
  // On failure the bus object is destroyed here, which reaps the child and removes the folder.
  return bus->publish(out[0], "DBUS_SYSTEM_BUS_ADDRESS") ? std::move(bus) : nullptr;
}

std::unique_ptr<PrivateBus> PrivateBus::start(GBusType type) {
  if (type == G_BUS_TYPE_SYSTEM) return start_system();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return nullptr;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // If the child kept its copy of this end, cat would hold its own input open and never see it
    // close.
    close(in[1]);
    close(out[0]);
    // The shell prints the address it was given and then turns into cat, which waits for the end
    // of its input. When cat exits, dbus-run-session takes the bus down and exits as well.
    execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
           "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::unique_ptr<PrivateBus> bus(new PrivateBus);
  bus->pid_ = pid;
  // Held open for as long as the bus should live; the destructor closes it.
  bus->keep_ = in[1];
  return bus->publish(out[0], "DBUS_SESSION_BUS_ADDRESS") ? std::move(bus) : nullptr;
}

// The session bus is told to stop by closing the pipe and the system bus by SIGTERM. Either has to
// come before waitpid, which would otherwise block on a process that has no reason to exit.
PrivateBus::~PrivateBus() {
  if (keep_ >= 0) close(keep_);
  if (type_ == G_BUS_TYPE_SYSTEM && pid_ > 0) kill(pid_, SIGTERM);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  if (!folder_.empty()) {
    // rmdir removes only an empty folder, so the configuration and the socket go first.
    unlink((folder_ + "/system.conf").c_str());
    unlink((folder_ + "/bus").c_str());
    rmdir(folder_.c_str());
  }
  unsetenv(type_ == G_BUS_TYPE_SYSTEM ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS");
}

BusService::BusService(std::string name, std::string path, const std::string& xml, Method method, Property property)
    : BusService(std::move(name), {Object{std::move(path), xml, std::move(property)}}, std::move(method)) {}

BusService::BusService(std::string name, std::vector<Object> objects, Method method, GBusType type)
    : name_(std::move(name)), method_(std::move(method)) {
  // Read before the loop below moves the objects away. The list must not be empty, and signals are
  // sent from this first object's path.
  path_ = objects.front().path;
  for (Object& o : objects) {
    // GLib keeps the address of each Served as user data, so each one is allocated on its own and
    // stays put while the vector grows.
    auto served = std::make_unique<Served>(Served{this, std::move(o)});
    served->info = g_dbus_node_info_new_for_xml(served->object.xml.c_str(), nullptr);
    served_.push_back(std::move(served));
  }
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this, type] {
    // GLib delivers an object's calls and the name callbacks to the context that is the thread's
    // default at registration, so this comes before both.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
    // A connection of its own, not the one GLib shares within a process, makes the service a
    // separate peer even though the code under test runs in the same process.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // The callbacks capture nothing and find their service through the user data, so one static
    // table serves all instances.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* m, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          auto* s = static_cast<Served*>(self)->service;
          // Runs on the service's thread, so a slow method holds up the service's other calls and
          // property reads too.
          GVariant* reply = s->method_(m, params, sender ? sender : "");
          if (s->reply_fds_.empty()) return g_dbus_method_invocation_return_value(call, reply);
          GUnixFDList* fds = g_unix_fd_list_new();
          for (int fd : s->reply_fds_) {
            // The list stores a duplicate, so the service's own descriptor is closed here. Left
            // open, it would keep a pipe from ever reading as closed.
            g_unix_fd_list_append(fds, fd, nullptr);
            close(fd);
          }
          // Emptied so that the next reply does not try to attach descriptors that are already
          // closed.
          s->reply_fds_.clear();
          g_dbus_method_invocation_return_value_with_unix_fd_list(call, reply, fds);
          g_object_unref(fds);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* p, GError**,
           gpointer self) -> GVariant* { return static_cast<Served*>(self)->object.property(p); },
        nullptr, {}};
    // Objects are registered before the name is requested, so a client that sees the name appear
    // finds them in place.
    for (auto& served : served_)
      served->id = g_dbus_connection_register_object(bus_, served->object.path.c_str(), served->info->interfaces[0],
                                                     &vtable, served.get(), nullptr, nullptr);
    own_ = g_bus_own_name_on_connection(
        bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* s = static_cast<BusService*>(self);
          std::lock_guard lock(s->mutex_);
          s->owned_ = true;
          s->changed_.notify_all();
        },
        nullptr, this, nullptr);
    // Blocks here and serves calls until the destructor quits the loop; the teardown below then
    // happens on the same thread.
    g_main_loop_run(loop_);
    g_bus_unown_name(own_);
    for (auto& served : served_) g_dbus_connection_unregister_object(bus_, served->id);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  });
}

BusService::~BusService() {
  // The quit is passed through the context, which the service's thread holds while it works,
  // instead of being called directly from the test's thread.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The thread uses the loop, the context and the parsed interfaces up to its end, so they are
  // released only after the join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  for (auto& served : served_) g_dbus_node_info_unref(served->info);
}

// Returns at once if the name was acquired earlier, and false when the limit runs out. The
// connection is set before the name is owned, so a true result also means that emit and call can
// use it.
bool BusService::wait_owned(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return owned_; });
}

void BusService::emit(const char* interface, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), interface, signal, args, nullptr);
}

// Blocks the calling thread for at most 10 seconds. An error or timeout gives nullptr; otherwise
// the caller owns the reply and has to unref it.
GVariant* BusService::call(const std::string& dest, const char* path, const char* interface, const char* method,
                           GVariant* args) {
  return g_dbus_connection_call_sync(bus_, dest.c_str(), path, interface, method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

void Seen::add(std::string what) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(what));
  changed_.notify_all();
}

// Hands out a copy, so the caller can look through it while the service's thread keeps adding.
std::vector<std::string> Seen::all() {
  std::lock_guard lock(mutex_);
  return items_;
}

// The condition runs with the mutex held, so it must look only at the list it is given; calling
// add or all from it would deadlock.
bool Seen::wait(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(items_); });
}

FakeWatcher::FakeWatcher(std::chrono::milliseconds answer_after) {
  static const std::string xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)xml";
  service = std::make_unique<BusService>(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", xml,
      [this, answer_after](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
        if (method == "RegisterStatusNotifierItem") {
          // Sleeping on the service's thread delays the reply and the record alike, and property
          // reads queue up behind it.
          std::this_thread::sleep_for(answer_after);
          const gchar* name = nullptr;
          // "&s" borrows the string from the parameters, so it is copied into items and seen
          // before the call ends.
          g_variant_get(params, "(&s)", &name);
          {
            std::lock_guard lock(mutex);
            items.push_back(name);
          }
          seen.add(std::string("register:") + name);
        }
        return nullptr;
      },
      [this](const std::string& name) -> GVariant* {
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        std::lock_guard lock(mutex);
        std::vector<const gchar*> list;
        for (const auto& i : items) list.push_back(i.c_str());
        // The new variant copies the strings, so the pointers need to hold only while the lock
        // does. The length is passed because the list has no closing null.
        return g_variant_new_strv(list.data(), static_cast<gssize>(list.size()));
      });
}

FakeNotifications::FakeNotifications() {
  static const std::string xml = R"xml(<node><interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface></node>)xml";
  service = std::make_unique<BusService>(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", xml,
      [this](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
        if (method == "Notify") {
          const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
          guint32 replaces = 0;
          // The three null pointers skip the actions, the hints and the timeout, which are not
          // recorded.
          g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                        nullptr);
          seen.add("notify:" + std::to_string(replaces) + ":" + summary + ":" + body);
          // A replaced notice keeps its id and a new one gets the next, starting at 1: replaces 0
          // gives 1, then replaces 1 gives 1 again.
          return g_variant_new("(u)", replaces ? replaces : ++next);
        }
        if (method == "CloseNotification") {
          guint32 id = 0;
          g_variant_get(params, "(u)", &id);
          seen.add("close:" + std::to_string(id));
          return nullptr;
        }
        return g_variant_new("(@as)", g_variant_new_strv(nullptr, 0));
      },
      [](const std::string&) -> GVariant* { return nullptr; });
}

FakeFileManager::FakeFileManager() {
  static const std::string xml = R"xml(<node><interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)xml";
  service = std::make_unique<BusService>(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", xml,
      [this](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &uris, &startup);
        std::string text = method == "ShowItems" ? "show:" : "folders:";
        const gchar* uri = nullptr;
        // The comma goes before each item but the first, so a ShowItems call for a and b with an
        // empty startup id is recorded as "show:a,b:".
        for (bool first = true; g_variant_iter_next(uris, "&s", &uri); first = false) text += (first ? "" : ",") + std::string(uri);
        g_variant_iter_free(uris);
        seen.add(text + ":" + startup);
        return nullptr;
      },
      [](const std::string&) -> GVariant* { return nullptr; });
}

FakeLogind::FakeLogind(bool hold) : hold_(hold) {
  static const std::string xml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface></node>)xml";
  service = std::make_unique<BusService>(
      "org.freedesktop.login1", "/org/freedesktop/login1", xml,
      [this](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
        if (method != "Inhibit") return nullptr;
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
        // Recorded before the wait below, so a test can see that a call has arrived while it is
        // still being held.
        seen.add(std::string("inhibit:") + what + ":" + who + ":" + why + ":" + mode);
        int p[2];
        // Close-on-exec keeps a program started meanwhile from inheriting the writing end and so
        // holding the lock.
        if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
        {
          std::unique_lock lock(mutex_);
          // Blocks the service's whole thread until let_go, so later calls wait behind this one.
          changed_.wait(lock, [&] { return !hold_; });
          ends_.push_back(p[0]);
        }
        changed_.notify_all();
        // The descriptor travels beside the message; the 0 in the reply is its index in the
        // attached list, not its number.
        service->reply_fds({p[1]});
        return g_variant_new("(h)", 0);
      },
      [](const std::string&) -> GVariant* { return nullptr; });
}

FakeLogind::~FakeLogind() {
  // A held Inhibit call would keep the service's thread from ending and the reset below from
  // returning. The reading ends are closed last, once that thread can add no more.
  let_go();
  service.reset();
  for (int fd : ends_) close(fd);
}

void FakeLogind::let_go() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  changed_.notify_all();
}

// The limit applies to each of two waits in turn: first for the n-th lock to be handed out, then
// for its last writer to close.
bool FakeLogind::released(std::size_t n, std::chrono::milliseconds limit) {
  int fd = -1;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ends_.size() > n; })) return false;
    fd = ends_[n];
  }
  // Nothing is ever written: the end reads as closed once no writer is left.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & POLLHUP);
}

// The three objects form a chain that a client follows by path: the manager names the active
// connection, that one names its DHCP configuration, and the configuration holds the options.
// Without a connection the first link is "/". A system PrivateBus has to be running already.
FakeNetworkManager::FakeNetworkManager(std::optional<std::string> wpad, bool connected) {
  const std::string active = "/org/freedesktop/NetworkManager/ActiveConnection/1";
  const std::string config = "/org/freedesktop/NetworkManager/DHCP4Config/1";
  std::vector<BusService::Object> objects{
      {"/org/freedesktop/NetworkManager",
       R"xml(<node><interface name="org.freedesktop.NetworkManager">
         <property name="PrimaryConnection" type="o" access="read"/></interface></node>)xml",
       [=](const std::string&) -> GVariant* { return g_variant_new_object_path(connected ? active.c_str() : "/"); }},
      {active,
       R"xml(<node><interface name="org.freedesktop.NetworkManager.Connection.Active">
         <property name="Dhcp4Config" type="o" access="read"/></interface></node>)xml",
       [=](const std::string&) -> GVariant* { return g_variant_new_object_path(config.c_str()); }},
      {config,
       R"xml(<node><interface name="org.freedesktop.NetworkManager.DHCP4Config">
         <property name="Options" type="a{sv}" access="read"/></interface></node>)xml",
       [wpad](const std::string&) -> GVariant* {
         GVariantBuilder options;
         g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
         // Present with or without wpad, so a missing wpad is tested against options that are not
         // empty.
         g_variant_builder_add(&options, "{sv}", "ip_address", g_variant_new_string("192.0.2.10"));
         if (wpad) g_variant_builder_add(&options, "{sv}", "wpad", g_variant_new_string(wpad->c_str()));
         return g_variant_builder_end(&options);
       }},
  };
  service = std::make_unique<BusService>(
      "org.freedesktop.NetworkManager", std::move(objects),
      [](const std::string&, GVariant*, const std::string&) -> GVariant* { return nullptr; }, G_BUS_TYPE_SYSTEM);
}

}  // namespace kvd::test
