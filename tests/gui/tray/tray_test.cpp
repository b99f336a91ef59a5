// The tray icon on a private session bus: our fake watcher takes it and works its
// menu, our fake notification server gets its notices.
#include "gui/tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>

#include "bus_fakes.h"
#include "support/files.h"

namespace kvd::tray {
namespace {

using kvd::test::eventually;

// The texts appear in the menu in this order, as entries 1, 2 and 3, with a separator before the
// last.
const app::TrayTexts kTexts{"Show Marlune Download Manager", "Stop all", "Exit"};

// The bus is a member, so it is up before a test's body runs and goes down only after the tray and
// the fakes, which are locals of that body.
struct TrayOnBus : ::testing::Test {
  std::unique_ptr<kvd::test::PrivateBus> bus = kvd::test::PrivateBus::start();
  std::atomic<int> wakes{0};
  std::shared_ptr<app::TrayShared> commands = std::make_shared<app::TrayShared>();

  void SetUp() override {
    // Skipping in SetUp keeps the test's body from running, so the tests need no check of their
    // own for a missing bus.
    if (!bus) GTEST_SKIP() << "dbus-run-session gives no bus";
  }
  // Takes the commands out under the tray's lock and leaves the list empty, so each call gives
  // only what came since the last one.
  std::vector<std::uint8_t> taken() {
    std::lock_guard lock(commands->mutex);
    return std::exchange(commands->commands, {});
  }
};

// The labels and types of the menu's top level, in order.
std::vector<std::string> menu_items(GVariant* layout) {
  std::vector<std::string> out;
  // A layout reply is a revision and the root item, and an item is its id, its properties and its
  // children. Child 1 is therefore the root, and child 2 of that its list of entries.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    // "@a{sv}" hands over a new reference to the properties, released below; the entry's own
    // children are skipped.
    g_variant_get(item, "(i@a{sv}av)", &id, &props, nullptr);
    const gchar* text = nullptr;
    // An entry with a label becomes "id:label", such as "2:Stop all". A separator has no label, so
    // its type is listed instead.
    if (g_variant_lookup(props, "label", "&s", &text)) {
      out.push_back(std::to_string(id) + ":" + text);
    } else if (g_variant_lookup(props, "type", "&s", &text)) {
      out.push_back(text);
    }
    g_variant_unref(props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

TEST(TrayText, CutsInUtf16UnitsNeverInsideACharacter) {
  EXPECT_EQ(cut_utf16(std::string(100, 'T'), 63), std::string(63, 'T'));
  EXPECT_EQ(cut_utf16("abc", 63), "abc");
  // U+1F600 takes two units: at 62 + 2 it does not fit in 63.
  EXPECT_EQ(cut_utf16(std::string(62, 'a') + "\xF0\x9F\x98\x80", 63), std::string(62, 'a'));
  // 61 + 2 units fill the 63 exactly, so the emoji stays whole and only the b is dropped.
  EXPECT_EQ(cut_utf16(std::string(61, 'a') + "\xF0\x9F\x98\x80" + "b", 63), std::string(61, 'a') + "\xF0\x9F\x98\x80");
  // Each ç is two bytes in UTF-8 but one unit in UTF-16, so a limit of 2 keeps two of them, four
  // bytes in all.
  EXPECT_EQ(cut_utf16("\xC3\xA7\xC3\xA7\xC3\xA7", 2), "\xC3\xA7\xC3\xA7");
}

TEST_F(TrayOnBus, WithoutAWatcherTheIconIsNeverShown) {
  Tray tray([this] { ++wakes; });
  tray.start(kTexts, commands);
  // Waiting for the first wake makes the next check mean something, since shown() would also be
  // false before the tray had looked for a watcher.
  ASSERT_TRUE(eventually([&] { return wakes.load() > 0; }));  // the watcher looked for, and not found
  EXPECT_FALSE(tray.shown());
}

TEST_F(TrayOnBus, TheWatcherTakesTheIconAndItsMenuActs) {
  kvd::test::FakeWatcher watcher;
  // The name has to be owned before the tray starts, so that the tray finds the watcher on its
  // first look.
  ASSERT_TRUE(watcher.service->wait_owned());
  Tray tray([this] { ++wakes; });
  tray.start(kTexts, commands);
  ASSERT_TRUE(eventually([&] { return tray.shown(); }));
  const std::string name = tray.service_name();
  ASSERT_EQ(watcher.seen.all(), std::vector<std::string>{"register:" + name});

  // The calls below go out from the watcher's connection, so they reach the tray over the bus as a
  // panel's would.
  auto& via = *watcher.service;
  GVariant* title = via.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
  ASSERT_NE(title, nullptr);
  GVariant* v = nullptr;
  // Properties.Get wraps the value in a variant, so it is unpacked once before it is read.
  g_variant_get(title, "(v)", &v);
  EXPECT_STREQ(g_variant_get_string(v, nullptr), "Marlune Download Manager");
  g_variant_unref(v);
  g_variant_unref(title);
  GVariant* pixmap = via.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(pixmap, nullptr);
  g_variant_get(pixmap, "(v)", &v);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  // The property is a list of pictures, each with a width, a height and its bytes; only the first
  // is checked.
  GVariant* first = g_variant_get_child_value(v, 0);
  g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(v);
  g_variant_unref(pixmap);

  // Asks for everything below the root: parent 0, depth -1 for no limit, and an empty list of
  // names for all properties.
  GVariant* layout = via.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(menu_items(layout),
            (std::vector<std::string>{"1:Show Marlune Download Manager", "2:Stop all", "separator", "3:Exit"}));
  g_variant_unref(layout);

  // Stop all, then a left click, then Exit: each lands in the list, in order, and wakes a frame.
  const int before = wakes.load();
  auto click = [&](gint32 id) {
    GVariant* r = via.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // A failed ASSERT leaves only this lambda, and the test goes on to compare the commands.
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  };
  click(2);
  GVariant* r = via.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 10, 10));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  click(3);
  // No entry has this id. The event is still answered but adds no command, so the list below has
  // three items for four calls.
  click(99);
  // Entry 2 gives command 1, the left click gives 0 and entry 3 gives 2, so the values are not the
  // menu's ids.
  EXPECT_EQ(taken(), (std::vector<std::uint8_t>{1, 0, 2}));
  // A lower bound, because the tray may call the wake function for other reasons as well.
  EXPECT_GE(wakes.load(), before + 3);

  // New texts (another language) show in the next menu.
  tray.start({"Göster", "Tümünü durdur", "Çıkış"}, commands);
  ASSERT_TRUE(eventually([&] {
    GVariant* l = via.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // A failed call gives nullptr, which counts as not renamed yet, and the loop asks again.
    bool renamed = l && menu_items(l).front() == "1:Göster";
    if (l) g_variant_unref(l);
    return renamed;
  }));
}

TEST_F(TrayOnBus, ARestartedWatcherGetsTheIconBackAndRemoveTakesItAway) {
  auto watcher = std::make_unique<kvd::test::FakeWatcher>();
  ASSERT_TRUE(watcher->service->wait_owned());
  Tray tray([this] { ++wakes; });
  tray.start(kTexts, commands);
  ASSERT_TRUE(eventually([&] { return tray.shown(); }));
  // Destroying the fake closes its connection, so the watcher's name leaves the bus as it would
  // when a panel exits.
  watcher.reset();
  ASSERT_TRUE(eventually([&] { return !tray.shown(); }));
  watcher = std::make_unique<kvd::test::FakeWatcher>();
  ASSERT_TRUE(eventually([&] { return tray.shown(); }));
  // The new fake starts with an empty record, so this also shows that the tray registered once
  // with it, not several times.
  EXPECT_EQ(watcher->seen.all(), std::vector<std::string>{"register:" + tray.service_name()});

  tray.remove();
  // Checked without waiting: remove has to take effect before it returns, although the name may
  // leave the bus a little later.
  EXPECT_FALSE(tray.shown());
  // The item's name leaves the bus with its connection.
  ASSERT_TRUE(eventually([&] {
    GVariant* r = g_dbus_connection_call_sync(watcher->service->connection(), "org.freedesktop.DBus",
                                              "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", tray.service_name().c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    // Starts as TRUE so that a failed call counts as "still there" and is tried again instead of
    // passing the test.
    gboolean has = TRUE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return !has;
  }));
}

TEST_F(TrayOnBus, NoticesAreCutReplaceEachOtherAndOnlyTheCurrentOneIsCleared) {
  kvd::test::FakeWatcher watcher;
  kvd::test::FakeNotifications server;
  ASSERT_TRUE(watcher.service->wait_owned());
  ASSERT_TRUE(server.service->wait_owned());
  Tray tray([this] { ++wakes; });
  // Sent before start, this one must leave no trace; the exact list compared below would show it
  // as an extra first entry.
  tray.notify("before the icon", "is not sent");
  tray.start(kTexts, commands);
  ASSERT_TRUE(eventually([&] { return tray.shown(); }));

  // The title is cut to 63 units and the body to 255. It is the first notice, so it replaces 0 and
  // the server gives it id 1.
  tray.notify(std::string(100, 'T'), std::string(300, 'x'));
  tray.clear_after(0.01);
  ASSERT_TRUE(server.seen.wait([](const auto& s) { return s.size() == 2; }));
  EXPECT_EQ(server.seen.all(), (std::vector<std::string>{"notify:0:" + std::string(63, 'T') + ":" +
                                                             std::string(255, 'x'),
                                                         "close:1"}));
  // A clear planned for B finds C newer and leaves it; C's own clear closes it.
  tray.notify("B", "b");
  // B and C both replace notice 1 and so share its id. A clear that went by the id alone would
  // close C when B's time came, and the record would not end in C followed by a single close.
  tray.clear_after(0.02);
  tray.notify("C", "c");
  tray.clear_after(0.05);
  ASSERT_TRUE(server.seen.wait([](const auto& s) { return s.size() == 5; }));
  auto seen = server.seen.all();
  // The first two records belong to the notice before B, so the comparison starts at the third.
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()),
            (std::vector<std::string>{"notify:1:B:b", "notify:1:C:c", "close:1"}));
}

}  // namespace
}  // namespace kvd::tray
