// The desktop's preference read from a fake portal on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "gui/theme/system_theme.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// dbus-daemon on its own socket; DBUS_SESSION_BUS_ADDRESS points at it.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string arg = "--print-address=" + fd;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", arg.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      address.append(buf, static_cast<std::size_t>(n));
      if (address.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    if (auto nl = address.find('\n'); nl != std::string::npos) address.erase(nl);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// The portal's Settings interface with one color-scheme value, served on its own thread.
struct FakePortal {
  std::atomic<std::uint32_t> scheme;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  std::thread thread;

  explicit FakePortal(std::uint32_t value, const std::string& address) : scheme(value) {
    std::promise<void> ready;
    thread = std::thread([&, this] {
      g_main_context_push_thread_default(context);
      bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* call, gpointer self) {
            auto* p = static_cast<FakePortal*>(self);
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", g_variant_new_uint32(p->scheme.load())));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (reply) g_variant_unref(reply);
      ready.set_value();
      g_main_loop_run(loop);
      g_object_unref(bus);
      g_main_context_pop_thread_default(context);
    });
    ready.get_future().wait();
  }
  void change(std::uint32_t value) {
    scheme = value;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(value)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  ~FakePortal() {
    g_main_context_invoke(
        context,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

struct DesktopSchemeTest : ::testing::Test {
  fs::path home = fs::temp_directory_path() / ("kvd-scheme-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::create_directories(home / ".config/gtk-3.0");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("GTK_THEME");
  }
  void TearDown() override { fs::remove_all(home); }
};

TEST_F(DesktopSchemeTest, PortalValueIsReadOnceAndFollowedOnChange) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  FakePortal portal(2, bus.address);
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  DesktopScheme scheme([&] {
    std::lock_guard lock(m);
    ++changes;
    cv.notify_all();
  });
  EXPECT_FALSE(scheme.dark());
  EXPECT_EQ(scheme.source(), "portal");
  portal.change(1);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return changes == 1; }));
  EXPECT_TRUE(scheme.dark());
}

TEST_F(DesktopSchemeTest, WithoutAPortalTheGtkThemeNameDecides) {
  PrivateBus bus;  // a bus with no portal on it
  {
    ::setenv("GTK_THEME", "Adwaita", 1);
    DesktopScheme scheme;
    EXPECT_FALSE(scheme.dark());
    EXPECT_EQ(scheme.source(), "gtk-theme");
    ::unsetenv("GTK_THEME");
  }
  {
    std::ofstream(home / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-theme-name = Yaru-dark\n";
    DesktopScheme scheme;
    EXPECT_TRUE(scheme.dark());
  }
  {
    std::ofstream(home / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-theme-name=Adwaita\n";
    DesktopScheme scheme;
    EXPECT_FALSE(scheme.dark());
    EXPECT_EQ(scheme.source(), "settings.ini");
  }
}

TEST_F(DesktopSchemeTest, NothingKnownCountsAsDark) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  DesktopScheme scheme;
  EXPECT_TRUE(scheme.dark());
  EXPECT_EQ(scheme.source(), "none");
}

}  // namespace
}  // namespace kvd
