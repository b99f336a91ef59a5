#include "gui/winsys/shell.h"

#include <gio/gio.h>

#include <thread>

#include "gui/winsys/process.h"

namespace kvd::winsys {

namespace {

// A path starting with "-" would be read as an option by xdg-open.
std::string as_argument(const std::filesystem::path& path) {
  std::filesystem::path p = path.is_absolute() ? path : std::filesystem::absolute(path);
  return p.lexically_normal().string();
}

bool show_items(const std::filesystem::path& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace

void open_path(const std::filesystem::path& path) {
  if (path.empty()) return;
  spawn_detached({"xdg-open", as_argument(path)});
}

void show_in_folder(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::filesystem::path item = as_argument(path);
  // The bus may have to start a file manager: never on the caller's thread.
  std::thread([item] {
    if (!show_items(item)) open_path(item.parent_path());
  }).detach();
}

}  // namespace kvd::winsys
