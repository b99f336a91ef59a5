// Dropped text and files turned into downloads, and the frame's tray steps,
// against the core with a recording desktop.
#include <gtest/gtest.h>

#include <variant>

#include "gui/app/drops.h"
#include "gui/app/fakes.h"

namespace kvd::app {
namespace {

using test::AppHarness;
using kvd::test::write_file;

// Pins what dropped_files_text takes from a list of paths. Each list file that is read adds its
// text plus a newline, in path order, and the extension match ignores case, so B.LST counts. A
// refused path adds nothing at all, whereas a shortcut without an address still adds an empty
// line, which is why none.url followed by a.txt gives a leading newline.
TEST(DroppedFiles, OnlyListFilesAndShortcutsWithinTheSizeCount) {
  kvd::test::TempDir dir("kvd-drop");
  // A directory with an accepted extension, so the name alone must not be enough to get a path
  // read.
  std::filesystem::create_directories(dir / "folder.txt");
  write_file(dir / "a.txt", "https://h/a.zip");
  write_file(dir / "B.LST", "https://h/b.zip\nhttps://h/c.zip");
  write_file(dir / "c.csv", "x,https://h/d.zip");
  write_file(dir / "s.url", "[InternetShortcut]\r\n  Url = https://h/e.zip \r\nURL=https://h/f.zip\r\n");
  write_file(dir / "blank.url", "[InternetShortcut]\r\nURL=\r\nURL=https://h/g.zip\r\n");
  write_file(dir / "none.url", "[InternetShortcut]\nIconIndex=0\n");
  // std::filesystem treats a name that is only a leading dot and letters as a stem with no
  // extension, so this file matches no list type.
  write_file(dir / ".txt", "https://h/hidden.zip");
  write_file(dir / "run.exe", "https://h/exe.zip");
  // The limit is inclusive: a file of exactly kMaxDroppedFileBytes is read, and one byte more
  // drops the whole file instead of cutting it short.
  write_file(dir / "exact.txt", std::string(kMaxDroppedFileBytes, 'x'));
  write_file(dir / "over.txt", std::string(kMaxDroppedFileBytes + 1, 'y'));
  // The byte 0xFF can't occur in UTF-8. The file is still used, with that byte replaced by U+FFFD,
  // the three bytes EF BF BD in the expected text.
  write_file(dir / "bad.txt", std::string("https://h/\xff.zip"));
  struct Case {
    std::vector<std::string> names;
    std::string text;
  } cases[] = {
      {{"a.txt", "B.LST", "c.csv"}, "https://h/a.zip\nhttps://h/b.zip\nhttps://h/c.zip\nx,https://h/d.zip\n"},
      {{"s.url"}, "https://h/e.zip\n"},
      {{"blank.url"}, "\n"},  // the first URL line is the one, empty or not
      {{"none.url", "a.txt"}, "\nhttps://h/a.zip\n"},
      {{"folder.txt", ".txt", "run.exe", "missing.txt", "over.txt"}, ""},
      {{"bad.txt"}, "https://h/\xEF\xBF\xBD.zip\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::filesystem::path> paths;
    for (const auto& n : c.names) paths.push_back(dir / n);
    EXPECT_EQ(dropped_files_text(paths), c.text) << c.names.front();
  }
  const std::filesystem::path exact[] = {dir / "exact.txt"};
  // The extra one is the newline put after each file's text.
  EXPECT_EQ(dropped_files_text(exact).size(), kMaxDroppedFileBytes + 1);

  // Only the first thousand paths of a drop are looked at.
  std::vector<std::filesystem::path> many(kMaxDroppedFiles, dir / "missing.txt");
  // This lands at index kMaxDroppedFiles, just past the last path looked at. The missing files
  // before it use up the count although they give no text.
  many.push_back(dir / "a.txt");
  EXPECT_EQ(dropped_files_text(many), "");
  many[kMaxDroppedFiles - 1] = dir / "a.txt";
  EXPECT_EQ(dropped_files_text(many), "https://h/a.zip\n");
}

// An AppHarness with a drop queue attached. The queue is null until begin() runs, so call that
// before any push. The callback holds this and only counts in repaints, apart from the desktop's
// own repaint count, so the harness must stay in place while the queue is in use.
struct DropHarness : AppHarness {
  std::shared_ptr<DropQueue> queue;
  int repaints = 0;
  App& begin() {
    App& started = start();
    queue = std::make_shared<DropQueue>([this] { ++repaints; });
    started.drop_queue = queue;
    return started;
  }
};

TEST(Drops, OneAddressIsOfferedSeveralOpenTheListNoneGivesANotice) {
  DropHarness h;
  App& app = h.begin();
  h.queue->set_hovering(true);
  EXPECT_TRUE(h.queue->hovering());
  // The full stop ending the sentence must not become part of the address.
  h.queue->push(DroppedText{"see https://h/one.iso."});
  h.queue->set_hovering(false);
  // Both hover changes and the push call the callback once each.
  EXPECT_EQ(h.repaints, 3);
  app.handle_dropped_items();
  ASSERT_TRUE(app.info_dialog.has_value());
  EXPECT_EQ(app.info_dialog->url, "https://h/one.iso");

  // While the dialog is open a single address waits for it.
  h.queue->push(DroppedText{"https://h/two.iso"});
  // Blank text holds no address, so it ends as the notice and not as an empty list.
  h.queue->push(DroppedText{" \t\n"});
  // Four addresses with the first repeated leave three rows, in order of first appearance.
  h.queue->push(DroppedText{"https://h/1 https://h/2\nhttps://h/3 https://h/1"});
  app.handle_dropped_items();
  ASSERT_EQ(app.pending_adds.size(), 1u);
  EXPECT_EQ(app.pending_adds[0].url, "https://h/two.iso");
  EXPECT_TRUE(app.pending_adds[0].headers.empty());
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, "No download address found in what was dropped");
  EXPECT_EQ(app.toasts[0].lifetime, 6);
  EXPECT_FALSE(app.toasts[0].ok);
  EXPECT_FALSE(app.toasts[0].id.has_value());
  ASSERT_TRUE(app.bulk.has_value());
  EXPECT_EQ(app.bulk->mode, BulkMode::List);
  EXPECT_EQ(app.bulk->rows, (std::vector<LinkRow>{{"https://h/1", true}, {"https://h/2", true}, {"https://h/3", true}}));
  // One call empties the queue, including the item that had to wait for the dialog, which now
  // lives in pending_adds.
  EXPECT_TRUE(h.queue->take().empty());
}

TEST(Drops, FilesBecomeOneTextOffTheFrameInDropOrderAndAShortcutAloneWithoutAddressIsANotice) {
  DropHarness h;
  App& app = h.begin();
  write_file(h.dir / "list.txt", "https://h/a.zip\nhttps://h/b.zip");
  write_file(h.dir / "s.url", "[InternetShortcut]\nURL=https://h/b.zip\n");
  write_file(h.dir / "empty.url", "[InternetShortcut]\nURL=\n");
  h.queue->push(DroppedFiles{{h.dir / "list.txt", h.dir / "s.url"}});
  h.queue->push(DroppedFiles{{h.dir / "empty.url"}});
  h.queue->push(DroppedText{"https://h/c.iso"});
  // The harness records thread bodies without running them, so the test decides when each file
  // read finishes. Indexes count from here because starting the app may have recorded some
  // already.
  const std::size_t before = h.threads.bodies.size();
  app.handle_dropped_items();
  ASSERT_EQ(h.threads.bodies.size(), before + 2) << "each file drop is read on a thread of its own";
  EXPECT_FALSE(app.bulk.has_value());
  EXPECT_TRUE(app.toasts.empty());
  EXPECT_FALSE(app.info_dialog.has_value()) << "the text waits for the files dropped before it";

  const std::uint64_t repaints = h.desktop.repaints();
  // The second drop's read finishes first, to show that results are held back until their turn
  // comes.
  h.threads.bodies[before + 1]();
  EXPECT_GT(h.desktop.repaints(), repaints) << "a read file asks for a frame";
  app.handle_dropped_items();
  EXPECT_TRUE(app.toasts.empty()) << "still behind the first drop";
  h.threads.bodies[before]();
  // With the first read done, a single call releases all three drops: the list, the notice for the
  // empty shortcut and the single address.
  app.handle_dropped_items();
  ASSERT_TRUE(app.info_dialog.has_value());
  EXPECT_EQ(app.info_dialog->url, "https://h/c.iso");
  ASSERT_TRUE(app.bulk.has_value());
  // The list text keeps the address that both files contain, while the rows below show it once.
  EXPECT_EQ(app.bulk->list, "https://h/a.zip\nhttps://h/b.zip\nhttps://h/b.zip\n");
  EXPECT_EQ(app.bulk->rows, (std::vector<LinkRow>{{"https://h/a.zip", true}, {"https://h/b.zip", true}}));
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, "No download address found in what was dropped");
}

TEST(Drops, ADropOverTheBoundIsANotice) {
  DropHarness h;
  App& app = h.begin();
  h.queue->push(DroppedTooLarge{});
  app.handle_dropped_items();
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, "What was dropped is larger than 16 MB and was not taken");
  EXPECT_EQ(app.toasts[0].lifetime, 6);
  EXPECT_FALSE(app.toasts[0].ok);
  EXPECT_FALSE(app.bulk.has_value());
  EXPECT_FALSE(app.info_dialog.has_value());
}

// Uses the plain AppHarness, which leaves drop_queue unset, so handling drops has to cope without
// one.
TEST(Drops, WithoutAQueueNothingHappens) {
  AppHarness h;
  App& app = h.start();
  app.handle_dropped_items();
  EXPECT_TRUE(app.toasts.empty());
}

TEST(TrayCore, TheIconStartsWithItsMenuTextsAndGoesAtExit) {
  {
    AppHarness h;
    h.start();
    EXPECT_EQ(h.desktop.tray_events, std::vector<std::string>{"tray:Show Marlune Download Manager|Stop all|Exit"});
    h.app->on_exit();
    EXPECT_EQ(h.desktop.tray_events.back(), "tray:remove");
  }
  AppHarness off;
  store::Settings s = off.default_settings();
  // The setting has to be written before start() for the app to come up without an icon.
  s.tray_icon = false;
  off.write_settings(s);
  off.start();
  EXPECT_TRUE(off.desktop.tray_events.empty());
}

TEST(TrayCore, CommandsBecomeTheFramesActionsInOrder) {
  AppHarness h;
  App& app = h.start();
  // Drops whatever starting recorded, so the check below sees only what the commands cause.
  h.desktop.events.clear();
  {
    // The command list is shared under this mutex. The inner block releases it before the drain.
    std::lock_guard lock(app.tray_commands->mutex);
    app.tray_commands->commands = {TrayShared::Show, TrayShared::StopAll, TrayShared::Exit};
  }
  ui::Actions actions;
  app.drain_tray_commands(actions);
  // Three commands give two actions, since Show acts on the desktop directly and adds none.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ui::act::StopAll>(actions[0]));
  EXPECT_TRUE(std::holds_alternative<ui::act::Exit>(actions[1]));
  // Show, and Exit shows the window before the program quits.
  EXPECT_EQ(h.desktop.events, (std::vector<std::string>{"show", "show"}));
  actions.clear();
  app.drain_tray_commands(actions);
  EXPECT_TRUE(actions.empty());
}

// Hiding needs a tray, close_to_tray switched on and no exit already asked for. If one of these
// fails, the close leaves exit_requested true and touches neither the tray nor the window.
TEST(TrayCore, ClosingHidesToTheTrayWithTheHintOnceOtherwiseItQuits) {
  struct Case {
    const char* name;
    bool tray, close_to_tray, exit_requested, hides;
  } cases[] = {
      {"tray and close_to_tray", true, true, false, true},
      {"no tray host", false, true, false, false},
      {"close_to_tray off", true, false, false, false},
      {"Exit asked for", true, true, true, false},
  };
  for (const Case& c : cases) {
    AppHarness h;
    store::Settings s = h.default_settings();
    s.close_to_tray = c.close_to_tray;
    h.write_settings(s);
    App& app = h.start();
    h.desktop.tray = c.tray;
    app.exit_requested = c.exit_requested;
    h.desktop.tray_events.clear();
    app.handle_close_request();
    EXPECT_EQ(app.exit_requested, !c.hides) << c.name;
    if (!c.hides) {
      EXPECT_TRUE(h.desktop.tray_events.empty() && h.desktop.events.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(h.desktop.tray_events, (std::vector<std::string>{"hide", "clear:3"}));
    EXPECT_EQ(h.desktop.events, std::vector<std::string>{"notify:Marlune Download Manager:The program keeps running in "
                                                         "the notification area. Right click the icon and choose Exit "
                                                         "to quit."});
    h.desktop.tray_events.clear();
    // A second close hides again without the hint. The desktop events weren't cleared, so a count
    // still at one proves that no new notification came.
    app.handle_close_request();
    EXPECT_EQ(h.desktop.tray_events, std::vector<std::string>{"hide"});
    EXPECT_EQ(h.desktop.events.size(), 1u);
    EXPECT_FALSE(app.exit_requested);
  }
}

// --arka waits up to 10 s for the tray (at login the panel may come later), then
// hides into it; with no tray by then the window stays and a later tray changes nothing.
TEST(TrayCore, StartHiddenWaitsTenSecondsForTheTray) {
  struct Case {
    double tray_after;  // seconds; negative: never
    bool hidden;
  } const cases[] = {{0, true}, {1.5, true}, {9.5, true}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tray_after);
    AppHarness h;
    App& app = h.start({"MarluneDownloadManager", "--arka"});
    EXPECT_TRUE(app.start_hidden);
    h.desktop.tray_events.clear();
    // Runs frames of 0.1 s up to 12 s, past the ten second limit. The loop time and the harness
    // clock advance together, so tray_after is measured from the start.
    for (double t = 0; t <= 12; t += 0.1) {
      // Adding 0.1 repeatedly gathers rounding error. The small tolerance keeps the tray from
      // turning up a frame late when t falls just short of, say, 9.5.
      h.desktop.tray = c.tray_after >= 0 && t >= c.tray_after - 1e-9;
      app.apply_start_hidden();
      h.clock.advance(0.1);
    }
    // The flag is cleared by hiding and by running out of time alike, so later frames do nothing.
    EXPECT_FALSE(app.start_hidden);
    EXPECT_EQ(h.desktop.tray_events, c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
    h.desktop.tray = true;
    app.apply_start_hidden();
    EXPECT_EQ(h.desktop.tray_events.size(), c.hidden ? 1u : 0u) << "tried once only";
  }
}

}  // namespace
}  // namespace kvd::app
