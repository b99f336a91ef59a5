#include "bus_fakes.h"

#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kvd::test {

std::unique_ptr<PrivateBus> PrivateBus::start() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return nullptr;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
           "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::unique_ptr<PrivateBus> bus(new PrivateBus);
  bus->pid_ = pid;
  bus->keep_ = in[1];
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') bus->address_ += c;
  close(out[0]);
  if (bus->address_.empty()) return nullptr;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address_.c_str(), 1);
  return bus;
}

PrivateBus::~PrivateBus() {
  if (keep_ >= 0) close(keep_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

BusService::BusService(std::string name, std::string path, const std::string& xml, Method method, Property property)
    : name_(std::move(name)), path_(std::move(path)), method_(std::move(method)), property_(std::move(property)) {
  info_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex started;
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* m, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          auto* s = static_cast<BusService*>(self);
          GVariant* reply = s->method_(m, params, sender ? sender : "");
          if (s->reply_fds_.empty()) return g_dbus_method_invocation_return_value(call, reply);
          GUnixFDList* fds = g_unix_fd_list_new();
          for (int fd : s->reply_fds_) {
            g_unix_fd_list_append(fds, fd, nullptr);
            close(fd);
          }
          s->reply_fds_.clear();
          g_dbus_method_invocation_return_value_with_unix_fd_list(call, reply, fds);
          g_object_unref(fds);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* p, GError**,
           gpointer self) -> GVariant* { return static_cast<BusService*>(self)->property_(p); },
        nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, path_.c_str(), info_->interfaces[0], &vtable, this, nullptr,
                                                nullptr);
    own_ = g_bus_own_name_on_connection(
        bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* s = static_cast<BusService*>(self);
          std::lock_guard lock(s->mutex_);
          s->owned_ = true;
          s->changed_.notify_all();
        },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(own_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  });
}

BusService::~BusService() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_dbus_node_info_unref(info_);
}

bool BusService::wait_owned(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return owned_; });
}

void BusService::emit(const char* interface, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), interface, signal, args, nullptr);
}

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

std::vector<std::string> Seen::all() {
  std::lock_guard lock(mutex_);
  return items_;
}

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
          std::this_thread::sleep_for(answer_after);
          const gchar* name = nullptr;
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
          g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                        nullptr);
          seen.add("notify:" + std::to_string(replaces) + ":" + summary + ":" + body);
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
        seen.add(std::string("inhibit:") + what + ":" + who + ":" + why + ":" + mode);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !hold_; });
          ends_.push_back(p[0]);
        }
        changed_.notify_all();
        service->reply_fds({p[1]});
        return g_variant_new("(h)", 0);
      },
      [](const std::string&) -> GVariant* { return nullptr; });
}

FakeLogind::~FakeLogind() {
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

}  // namespace kvd::test
