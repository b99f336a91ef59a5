/*
 * Puts an icon with a menu in the desktop panel and sends desktop notices, speaking D-Bus through
 * GIO on a thread of its own. Tray's methods keep shared values under a mutex or in atomics and
 * post the bus work to that thread. Getting shown is a chain of callbacks: connect() exports the
 * objects and requests a name, owning the name starts the watch for the watcher, a watcher leads
 * to registration, and a last query asks whether a panel hosts items. Menu clicks go the other
 * way, into the shared command queue, followed by a call of wake.
 */
#include "gui/tray/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "gui/logo/logo.h"

namespace kvd::tray {
namespace {

// Serves both as the bus name and as the interface name in the calls and the signal subscription
// below.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kTitle = "Marlune Download Manager";
// Both limits count UTF-16 units, not bytes; notify() applies them through cut_utf16().
constexpr std::size_t kTitleUnits = 63;
constexpr std::size_t kTextUnits = 255;

// Menu ids: the three commands are 1 to 3, as the menu shows them; the separator 10.
constexpr gint32 kShowId = 1, kStopAllId = 2, kExitId = 3, kSeparatorId = 10;

// connect() picks the interfaces by position, the item first and the menu second, so their order
// here matters. GIO checks incoming calls against these signatures before a handler runs, which is
// why the handlers unpack their parameters without testing the types; a signature changed here
// must change there too.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
 </interface>
</node>)xml";

GDBusNodeInfo* node_info() {
  // Parsed once and kept for the life of the process, since each new connection exports its
  // objects from it.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The 32-pixel icon as the item protocol wants it: ARGB, bytes in network order.
GVariant* icon_pixmaps() {
  // Rendered and reordered once, on the first request. RGBA becomes ARGB by moving alpha to the
  // front: the bytes 10, 20, 30, 255 turn into 255, 10, 20, 30.
  static const std::vector<std::uint8_t> argb = [] {
    RgbaImage icon = render_app_icon(32);
    std::vector<std::uint8_t> out(icon.pixels.size());
    for (std::size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {
      out[i] = icon.pixels[i + 3];
      out[i + 1] = icon.pixels[i];
      out[i + 2] = icon.pixels[i + 1];
      out[i + 3] = icon.pixels[i + 2];
    }
    return out;
  }();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(
      &b, g_variant_new("(ii@ay)", 32, 32,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1)));
  return g_variant_builder_end(&b);
}

}  // namespace

// Returns the longest run of whole code points from the start of the text that fits in `units`
// UTF-16 units. A code point from 0x10000 up counts as two, so a surrogate pair is not split: with
// a limit of 63 and 62 used, such a character ends the text at 62, even if a shorter one follows
// it.
std::string cut_utf16(std::string_view text, std::size_t units) {
  std::string out;
  std::size_t used = 0;
  for (char32_t cp : utf8_to_code_points(text)) {
    std::size_t n = cp >= 0x10000 ? 2 : 1;
    if (used + n > units) break;
    used += n;
    append_utf8(out, cp);
  }
  return out;
}

// The state behind Tray and the code that runs on its thread. GIO callbacks hold a raw pointer to
// it, so the thread has to be joined before the members are destroyed.
struct Tray::Impl {
  std::function<void()> wake;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;

  // Published by start(), read by the tray's thread: texts first, then the queue.
  mutable std::mutex mutex;
  app::TrayTexts texts;
  std::shared_ptr<app::TrayShared> commands;
  // Written by connect() on the tray's thread and read from outside through service_name(), hence
  // under the mutex.
  std::string service;
  // What the caller last asked for, by start() or remove(); it does not tell whether the
  // connection succeeded.
  bool on_bus = false;

  std::atomic<bool> shown{false};
  // The number of the latest notify() call, starting at 1. A delayed clear remembers it to find
  // out whether its notice is still the latest one.
  std::atomic<std::uint64_t> generation{0};

  // The tray's thread only.
  GDBusConnection* bus = nullptr;
  guint item_id = 0, menu_id = 0, own_id = 0, watch_id = 0, host_signal = 0;
  std::uint32_t revision = 1;
  std::uint32_t notice = 0;            // the server's id of the current notice
  std::uint64_t notice_generation = 0;  // the generation it belongs to
  std::uint64_t close_on_reply = 0;    // a clear that came before the server's answer
  unsigned starts = 0;

  explicit Impl(std::function<void()> w) : wake(std::move(w)) {
    // Started in the constructor body, after the members are initialised, because the new thread
    // uses them at once.
    thread = std::thread([this] {
      // GIO delivers replies, signals and method calls to the context that is the thread's default
      // when they are set up. Without this push they would go to the global default context
      // instead of this loop.
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      // Covers a Tray destroyed without remove(); after a remove() the bus is already null and
      // this does nothing.
      disconnect();
      g_main_context_pop_thread_default(context);
    });
  }

  ~Impl() {
    // The quit is posted and not called directly: g_main_loop_run marks the loop as running when
    // it starts, so a quit that came before it would be lost and the join would wait forever.
    // Posted, it also runs after the work queued earlier.
    post([this] { g_main_loop_quit(loop); });
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs `fn` on the tray's thread.
  void post(std::function<void()> fn) {
    // The heap copy belongs to the event source; its destroy callback deletes it, also when the
    // source is dropped without having run.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void set_shown(bool on) {
    // Stored before the wake, so whoever is woken reads the new value. The wake function runs on
    // the tray's thread here and has to allow that.
    shown.store(on);
    if (wake) wake();
  }

  void push_command(std::uint8_t command) {
    // The pointer is copied under one lock and the queue is filled under its own, so the two
    // mutexes are not held together. The copy keeps the queue alive even if start() replaces it
    // meanwhile.
    std::shared_ptr<app::TrayShared> queue;
    {
      std::lock_guard lock(mutex);
      queue = commands;
    }
    if (!queue) return;
    {
      std::lock_guard lock(queue->mutex);
      queue->commands.push_back(command);
    }
    if (wake) wake();
  }

  // ---- the menu
  GVariant* item_properties(gint32 id) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    std::string label;
    {
      // start() may replace the texts while a panel reads the menu. This mutex is not recursive,
      // so callers must not hold it.
      std::lock_guard lock(mutex);
      if (id == kShowId) label = texts.show;
      if (id == kStopAllId) label = texts.stop_all;
      if (id == kExitId) label = texts.exit;
    }
    if (id == 0) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (id == kSeparatorId) {
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  static bool known_item(gint32 id) {
    return id == 0 || id == kShowId || id == kStopAllId || id == kExitId || id == kSeparatorId;
  }

  // Builds the node with its properties and children. Just the root has children, so the recursion
  // ends one level down; asked for id 1, it returns that entry with an empty child list.
  GVariant* layout(gint32 id) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0) {
      for (gint32 child : {kShowId, kStopAllId, kSeparatorId, kExitId})
        g_variant_builder_add(&children, "v", layout(child));
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
  }

  void menu_event(gint32 id, const char* event) {
    // Hosts also report events such as hovering or opening; these are accepted and ignored.
    if (g_strcmp0(event, "clicked") != 0) return;
    if (id == kShowId) push_command(app::TrayShared::Show);
    if (id == kStopAllId) push_command(app::TrayShared::StopAll);
    if (id == kExitId) push_command(app::TrayShared::Exit);
  }

  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* call) {
    if (g_strcmp0(method, "GetLayout") == 0) {
      gint32 parent = 0, depth = 0;
      // The requested depth and property names are not used: the answer holds the full subtree
      // with all the properties the entry has.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      if (!known_item(parent)) {
        g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such item");
        return;
      }
      g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", revision, layout(parent)));
    } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      // Unknown ids are left out of the answer and do not fail the whole call.
      while (g_variant_iter_next(ids, "i", &id))
        if (known_item(id)) g_variant_builder_add(&b, "(i@a{sv})", id, item_properties(id));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (g_strcmp0(method, "GetProperty") == 0) {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* props = item_properties(id);
      // The lookup returns a reference of its own, so the value stays valid after the map is
      // released on the next line.
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      // The map is still floating, since nothing took it over; sinking it first makes the unref
      // free it properly.
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such property");
        return;
      }
      // The value is not floating, so the tuple takes its own reference and ours is dropped
      // afterwards.
      g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (g_strcmp0(method, "Event") == 0) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      menu_event(id, event);
      g_dbus_method_invocation_return_value(call, nullptr);
    } else if (g_strcmp0(method, "EventGroup") == 0) {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      // g_variant_iter_loop frees the value of the previous round itself, so it is not
      // unreferenced here; leaving the loop early would change that.
      GVariant* data = nullptr;
      guint32 stamp = 0;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &stamp)) menu_event(id, event);
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32,
                                                                                             nullptr, 0)));
    } else if (g_strcmp0(method, "AboutToShow") == 0) {
      // No update is needed before showing, because changed texts are announced by
      // layout_changed().
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", none, none2));
    } else {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // ---- the item
  void item_call(const gchar* method, GDBusMethodInvocation* call) {
    // A left click brings the window back; hosts show the menu from the Menu property.
    if (g_strcmp0(method, "Activate") == 0) push_command(app::TrayShared::Show);
    // The item's other methods do nothing but still get an empty reply, so that the calling panel
    // is not left waiting.
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  // Answers property reads for both interfaces from constants, so it needs neither an Impl nor a
  // lock. A name shared by both with different values has to be handled before coming here, as the
  // menu does with Status.
  static GVariant* item_property(const gchar* name) {
    if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(name, "Id") == 0) return g_variant_new_string("MarluneDownloadManager");
    if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(kTitle);
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
    if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "IconPixmap") == 0) return icon_pixmaps();
    if (g_strcmp0(name, "ToolTip") == 0)
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), kTitle,
                           "");
    if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
    if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
    return g_variant_new_string("");  // the icon names and the menu's Status "normal" below
  }

  // ---- the bus
  void connect() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return set_shown(false);
    // A private connection, not the shared one from g_bus_get: disconnect() closes it, which must
    // not be done to a connection that other code in the process may use.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // On failure `bus` stays null, which the other methods on this thread test before they use it.
    if (!bus) return set_shown(false);

    static const GDBusInterfaceVTable item_vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
           GDBusMethodInvocation* call, gpointer self) { static_cast<Impl*>(self)->item_call(method, call); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* { return item_property(name); },
        nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) { static_cast<Impl*>(self)->menu_call(method, params, call); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* {
          // The item's Status is "Active", which is not a menu status, so it is answered here
          // before the shared lookup.
          if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
          return item_property(name);
        },
        nullptr, {}};
    // Both objects are exported before the name is requested, so a panel that looks up the name
    // finds them in place.
    item_id = g_dbus_connection_register_object(bus, kItemPath, node_info()->interfaces[0], &item_vtable, this,
                                                nullptr, nullptr);
    menu_id = g_dbus_connection_register_object(bus, kMenuPath, node_info()->interfaces[1], &menu_vtable, this,
                                                nullptr, nullptr);
    // The counter gives each connection a new name: for process 4321 the first ends in -4321-1,
    // and after a remove() and another start() the next ends in -4321-2.
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++starts);
    {
      std::lock_guard lock(mutex);
      service = name;
    }
    // A panel may start hosting after the item has registered; this signal then repeats the host
    // query.
    host_signal = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<Impl*>(self)->ask_for_host();
        },
        this, nullptr);
    // The watch for the watcher begins once the name is owned, since register_item() passes that
    // name on. Losing the name hides the tray.
    own_id = g_bus_own_name_on_connection(
        bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Impl*>(self)->watch_watcher(); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Impl*>(self)->set_shown(false); }, this,
        nullptr);
  }

  void watch_watcher() {
    // Guards against a second watch if the name is acquired again on the same connection.
    if (watch_id) return;
    watch_id = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<Impl*>(self)->register_item(); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Impl*>(self)->set_shown(false); }, this,
        nullptr);
  }

  // Each time a watcher appears (also after a panel restarts) the item registers again.
  void register_item() {
    std::string name;
    {
      std::lock_guard lock(mutex);
      name = service;
    }
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer self) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          auto* impl = static_cast<Impl*>(self);
          // A watcher that refuses the item, or does not answer, leaves the tray hidden.
          if (!reply) return impl->set_shown(false);
          g_variant_unref(reply);
          impl->ask_for_host();
        },
        this);
  }

  // Shown only while some panel hosts the items.
  void ask_for_host() {
    if (!bus) return;
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer self) {
          // A failed call gives null here, also when the reply is not a single variant, and counts
          // as no host.
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          bool host = false;
          if (reply) {
            GVariant* v = nullptr;
            g_variant_get(reply, "(v)", &v);
            // The type inside the variant comes from another process, so it is tested before the
            // boolean is read.
            host = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
            g_variant_unref(v);
            g_variant_unref(reply);
          }
          static_cast<Impl*>(self)->set_shown(host);
        },
        this);
  }

  // Takes everything off the bus and returns to the state before connect(), so that connect() can
  // run again. Repeated calls are harmless, as the first one leaves `bus` null.
  void disconnect() {
    if (!bus) return;
    // The watch, the name and the objects are released while the connection is still open; closing
    // it comes last.
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (host_signal) g_dbus_connection_signal_unsubscribe(bus, host_signal);
    if (item_id) g_dbus_connection_unregister_object(bus, item_id);
    if (menu_id) g_dbus_connection_unregister_object(bus, menu_id);
    // Zero means not in use. A stale watch_id would make watch_watcher() return early on the next
    // connection, and the item would not register.
    watch_id = own_id = host_signal = item_id = menu_id = 0;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
    // Forgets the server's id, so the next connection starts a new notice and does not try to
    // replace an old one.
    notice = 0;
    set_shown(false);
  }

  void layout_changed() {
    if (!bus) return;
    // The new number tells panels that the layout they hold is outdated; GetLayout returns the
    // same number with the new one. Parent 0 in the signal stands for the whole tree.
    ++revision;
    g_dbus_connection_emit_signal(bus, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", revision, 0), nullptr);
  }

  // ---- notices
  void send_notice(const std::string& title, const std::string& text, std::uint64_t gen) {
    if (!bus) return;
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Carries the generation along with the call, because a newer notice may have been requested
    // by the time the server answers. The reply callback deletes it whether or not the call
    // succeeded.
    struct Pending {
      Impl* impl;
      std::uint64_t gen;
    };
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", kTitle, notice, "marlune-download-manager", title.c_str(), text.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          if (reply) {
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            Impl* impl = p->impl;
            impl->notice = id;
            impl->notice_generation = p->gen;
            // The clear came due before this answer, and the id needed for closing is known only
            // now.
            if (impl->close_on_reply == p->gen) impl->close_notice();
          }
          delete p;
        },
        new Pending{this, gen});
  }

  void close_notice() {
    if (!bus || notice == 0) return;
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "CloseNotification", g_variant_new("(u)", notice), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Closes the notice of generation `gen` when its time is up. If a clear was set for generation 3
  // and notify() has since made it 4, nothing happens and the newer notice stays.
  void clear_if_current(std::uint64_t gen) {
    if (generation.load() != gen || !shown.load()) return;  // a newer notice stays
    if (notice_generation == gen) {
      close_notice();
    } else {
      // With notice 5 sent but unanswered, notice_generation is still older than 5; storing 5 here
      // lets the reply callback close the notice when its id arrives.
      close_on_reply = gen;  // the server has not answered yet
    }
  }
};

Tray::Tray(std::function<void()> wake) : impl_(std::make_unique<Impl>(std::move(wake))) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it. It waits for the
// tray's thread to end.
Tray::~Tray() = default;

// The first call connects; a further call without remove() in between replaces the texts and the
// queue and has panels read the menu again. It returns before the connection is made, so shown()
// turns true later, if at all.
void Tray::start(const app::TrayTexts& texts, std::shared_ptr<app::TrayShared> commands) {
  bool connect = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->texts = texts;
    impl_->commands = std::move(commands);
    // exchange() reads the old value and sets the new one under the same lock, so two calls in a
    // row cannot both connect.
    connect = !std::exchange(impl_->on_bus, true);
  }
  // The raw pointer stays valid in the posted work, because the destructor of Impl joins the
  // thread first.
  Impl* impl = impl_.get();
  impl_->post([impl, connect] { connect ? impl->connect() : impl->layout_changed(); });
}

void Tray::remove() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!std::exchange(impl_->on_bus, false)) return;
  }
  // Set here as well as in disconnect(), so shown() is false as soon as this call returns, without
  // waiting for the tray's thread.
  impl_->shown.store(false);
  Impl* impl = impl_.get();
  impl_->post([impl] { impl->disconnect(); });
}

bool Tray::shown() const { return impl_->shown.load(); }

void Tray::notify(const std::string& title, const std::string& text) {
  // fetch_add returns the old value, so the first notice gets 1. The number also rises when the
  // tray is hidden and nothing is sent.
  const std::uint64_t gen = impl_->generation.fetch_add(1) + 1;
  if (!shown()) return;
  Impl* impl = impl_.get();
  // The cut texts are moved into the posted function, so the caller's strings need not outlive
  // this call.
  impl_->post([impl, gen, t = cut_utf16(title, kTitleUnits), x = cut_utf16(text, kTextUnits)] {
    impl->send_notice(t, x, gen);
  });
}

void Tray::clear_after(double seconds) {
  // Read now and not when the timer fires: the clear belongs to the notice that is the latest at
  // this moment, so call this after notify().
  const std::uint64_t gen = impl_->generation.load();
  Impl* impl = impl_.get();
  // 2.5 seconds become 2500 milliseconds; a negative time becomes 0 and clears as soon as the loop
  // gets to it.
  const auto ms = static_cast<guint>(std::max(0.0, seconds) * 1000);
  impl_->post([impl, gen, ms] {
    GSource* timer = g_timeout_source_new(ms);
    auto* p = new std::pair<Impl*, std::uint64_t>(impl, gen);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* q = static_cast<std::pair<Impl*, std::uint64_t>*>(data);
          q->first->clear_if_current(q->second);
          return G_SOURCE_REMOVE;
        },
        p, [](gpointer data) { delete static_cast<std::pair<Impl*, std::uint64_t>*>(data); });
    // Attached to the tray's own context, so clear_if_current() runs on the thread that owns the
    // notice fields.
    g_source_attach(timer, impl->context);
    // The context keeps its own reference until the timer has fired, and the pair is deleted with
    // the source.
    g_source_unref(timer);
  });
}

// Returns a copy, since connect() may change the name on the other thread. It is empty until the
// first connection is made and keeps the last name after remove().
std::string Tray::service_name() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->service;
}

}  // namespace kvd::tray
