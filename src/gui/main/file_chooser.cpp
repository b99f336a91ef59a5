/*
 * Shows the desktop's file dialog and turns the user's choice into a path. choose_file_now asks
 * the desktop portal over D-Bus and falls back on zenity when the portal gives no answer. Both
 * block until the dialog ends, so choose_file_on_thread moves the wait to a detached thread and
 * reports through callbacks. An empty outer optional means that no chooser answered, an empty
 * inner one that no path was chosen; the fallback depends on keeping the two apart.
 */
#include "gui/main/file_chooser.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program. Passing it on gives zenity the same display and
// session variables.
extern char** environ;

namespace kvd {
namespace {

using app::FileChoice;

// Lets unique_ptr give back one GObject reference instead of deleting memory that GLib manages.
template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Filled by on_response on the thread that runs the loop, so it needs no lock. It lives on
// ask_portal's stack, so the subscription must end before that function returns.
struct PortalAnswer {
  GMainLoop* loop = nullptr;
  bool answered = false;
  std::optional<std::filesystem::path> path;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* answer = static_cast<PortalAnswer*>(data);
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  answer->answered = true;
  const gchar** uris = nullptr;
  // Code 0 is the one that carries a choice, and the first address is used. With "^a&s" the array
  // is ours to free, but its strings belong to results, which must therefore be released later.
  if (code == 0 && g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
    GPtr<GFile> file(g_file_new_for_uri(uris[0]));
    // An address without a local path gives null here; the path then stays empty, just as for a
    // cancel.
    if (gchar* local = g_file_get_path(file.get())) {
      answer->path = std::filesystem::path(local);
      g_free(local);
    }
  }
  g_free(uris);
  if (results) g_variant_unref(results);
  g_main_loop_quit(answer->loop);
}

// The returned variant is floating, and the g_variant_new call in ask_portal takes it over. The
// token must be the one used in the request path there, or the answer arrives on a path nobody
// listens to.
GVariant* portal_options(const FileChoice& choice, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (!choice.extensions.empty()) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    // In the portal's filter format 0 marks a glob pattern, so "zip" becomes "*.zip"; extensions
    // come without their dot.
    for (const auto& ext : choice.extensions) g_variant_builder_add(&patterns, "(us)", 0u, ("*." + ext).c_str());
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    g_variant_builder_add(&filters, "(s@a(us))", choice.filter_name.c_str(), g_variant_builder_end(&patterns));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  }
  if (choice.kind == FileChoice::Kind::Save && !choice.proposed_name.empty())
    g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(choice.proposed_name.c_str()));
  if (choice.kind == FileChoice::Kind::Folder)
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  // A byte string with its terminating NUL, as the portal takes paths.
  if (!choice.start_folder.empty())
    g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(choice.start_folder.c_str()));
  return g_variant_builder_end(&options);
}

// Nothing when the session has no portal (then zenity is tried); a cancel is an
// answer without a path.
std::optional<std::optional<std::filesystem::path>> ask_portal(const FileChoice& choice) {
  // A context of its own lets the loop run on this thread without touching the default one. It
  // must be pushed before subscribing, because GDBus delivers a signal to the context that was the
  // thread's default at that moment.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<std::optional<std::filesystem::path>> result;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr)
              : nullptr;
  g_free(address);
  if (bus) {
    // The process number and an atomic counter keep tokens apart, even when several threads open
    // dialogs at once.
    static std::atomic<unsigned> counter{0};
    const std::string token = "kvd" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    // The request's path is known before the call: subscribing first (the bus takes the
    // match rule before the call, in order) means the answer cannot slip by.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    // The portal builds its request path from the unique name without the colon and with dots as
    // underscores: ":1.42" becomes "1_42".
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    PortalAnswer answer;
    answer.loop = g_main_loop_new(context, FALSE);
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.freedesktop.portal.Request", "Response", request.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    const char* method = choice.kind == FileChoice::Kind::Save ? "SaveFile" : "OpenFile";
    // The reply brings just the request's handle; the choice comes later as a signal. A failed
    // call gives null, which leaves the result empty and leads to zenity.
    GVariant* handle = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
        method, g_variant_new("(ss@a{sv})", "", "", portal_options(choice, token)), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (handle) {
      g_variant_unref(handle);
      g_main_loop_run(answer.loop);
      // Assigning the inner optional fills the outer one even when there is no path, which is how
      // a cancel stays distinct from a missing portal.
      if (answer.answered) result = answer.path;
    }
    // Ends the subscription while the answer and loop it refers to still exist.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_loop_unref(answer.loop);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

// Nothing when zenity cannot be started; a cancel is an answer of none.
std::optional<ChooserAnswer> ask_zenity(const FileChoice& choice) {
  std::vector<std::string> args = zenity_arguments(choice);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ChooserAnswer{};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends close by themselves when the child starts zenity; the copy on standard output
  // loses that flag and stays open.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    // Zero means that no write end is left open. The parent had to close its own first, or this
    // read would wait forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  // No child was started, so there is none to wait for.
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // Collects the child so that it does not stay behind as a zombie; a signal may interrupt the
  // wait, which is then repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit 0 with the path on one line; 1 is a cancel.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ChooserAnswer{};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return ChooserAnswer{};
  return ChooserAnswer(std::filesystem::path(text));
}

}  // namespace

// Each element reaches zenity as one argument with no shell between, so spaces and quotes in names
// need no escaping.
std::vector<std::string> zenity_arguments(const FileChoice& choice) {
  std::vector<std::string> args = {"zenity", "--file-selection"};
  if (choice.kind == FileChoice::Kind::Save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    if (!choice.proposed_name.empty()) args.push_back("--filename=" + choice.proposed_name);
  }
  if (choice.kind == FileChoice::Kind::Folder) {
    args.push_back("--directory");
    // The trailing slash opens the folder itself rather than selecting it in its parent.
    if (!choice.start_folder.empty()) args.push_back("--filename=" + (choice.start_folder / "").string());
  }
  if (!choice.extensions.empty()) {
    // A filter named "Lists" with txt and csv becomes "--file-filter=Lists | *.txt *.csv".
    std::string filter = "--file-filter=" + choice.filter_name + " |";
    for (const auto& ext : choice.extensions) filter += " *." + ext;
    args.push_back(filter);
  }
  return args;
}

// A cancel in the portal's dialog is an answer too, so zenity does not open a second dialog after
// it.
std::optional<ChooserAnswer> choose_file_now(const FileChoice& choice) {
  if (auto answer = ask_portal(choice)) return *answer;
  return ask_zenity(choice);
}

// Returns at once, so the new thread owns everything it needs. The callbacks run on that thread,
// not the caller's: either chosen or no_chooser, then after if it is set.
void choose_file_on_thread(FileChoice choice, app::FileChosen chosen, std::function<void()> no_chooser,
                           std::function<void()> after) {
  std::thread([choice = std::move(choice), chosen = std::move(chosen), no_chooser = std::move(no_chooser),
               after = std::move(after)] {
    if (auto answer = choose_file_now(choice))
      chosen(std::move(*answer));
    else
      no_chooser();
    if (after) after();
  }).detach();
}

}  // namespace kvd
