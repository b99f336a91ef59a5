// The clipboard watcher offers a copied address of a listed file type once per
// change, and only while nothing else asks for an address.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/store/data_file.h"

namespace kvd::app {
namespace {

using test::AppHarness;

TEST(ClipboardWatcher, ExtensionsOfAddressesAndLists) {
  struct {
    const char* address;
    const char* extension;
  } const cases[] = {
      {"https://h.example/setup.EXE?x=1.zip", "exe"},
      {"https://h.example/a.tar.gz#frag", "gz"},
      {"https://h.example/dir/", ""},
      {"https://h.example/.exe", ""},
      {"https://h.example/..", ""},
      {"https://h.example/name.", ""},
      {"https://h.example/noext", ""},
      {"https://h.example/.hidden.iso", "iso"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_extension(c.address), c.extension) << c.address;
  EXPECT_TRUE(extension_listed("zip; .EXE,iso", "exe"));
  EXPECT_TRUE(extension_listed("\tzip\n\r ..rar", "rar"));
  EXPECT_FALSE(extension_listed("zip exe", "ex"));
  EXPECT_FALSE(extension_listed("zip ", ""));
}

struct Copy {
  const char* what;
  std::optional<std::string> text;
  bool offered;
};

TEST(ClipboardWatcher, OffersOnlyASingleAddressOfAListedType) {
  const Copy cases[] = {
      {"capital extension and a query", "  https://h.example/tool.EXE?v=2\n", true},
      {"no file name", "https://h.example/dir/", false},
      {"a dot and the extension only", "https://h.example/.exe", false},
      {"two addresses", "https://h.example/a.exe https://h.example/b.exe", false},
      {"no-break space inside", "https://h.example/a\u00a0b.exe", false},
      {"not listed", "https://h.example/a.pdf", false},
      {"not an address", "ftp:/h.example/a.exe", false},
      {"already in the list", "https://h.example/listed.exe", false},
      {"no text", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    store::Settings s = h.default_settings();
    s.capture_exts = "zip exe";
    h.write_settings(s);
    store::Item listed;
    listed.id = 1;
    listed.url = "https://h.example/listed.exe";
    listed.dest = h.downloads_folder() / "listed.exe";
    listed.status = store::ItemStatus::Done;
    store::save_downloads(h.data(), {listed});
    App& app = h.start();
    h.desktop.clipboard = c.text;
    h.desktop.clip_seq = 7;
    app.tick();
    EXPECT_EQ(app.info_dialog.has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ(app.info_dialog->url, "https://h.example/tool.EXE?v=2");
    }
  }
}

TEST(ClipboardWatcher, EachChangeIsLookedAtOnceAndNeverLater) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.capture_exts = "zip";
  h.write_settings(s);
  // Copied before the program started: never offered.
  h.desktop.clipboard = "https://h.example/before.zip";
  h.desktop.clip_seq = 3;
  App& app = h.start();
  app.tick();
  EXPECT_FALSE(app.info_dialog);

  // Copied while the Add dialog is open: consumed, not offered once it closes.
  app.add_url.emplace();
  h.desktop.clipboard = "https://h.example/during.zip";
  h.desktop.clip_seq = 4;
  app.tick();
  app.add_url.reset();
  app.tick();
  EXPECT_FALSE(app.info_dialog);

  // Watching off: consumed too; turning it on does not bring it back.
  app.settings.watch_clipboard = false;
  h.desktop.clipboard = "https://h.example/off.zip";
  h.desktop.clip_seq = 5;
  app.tick();
  app.settings.watch_clipboard = true;
  app.tick();
  EXPECT_FALSE(app.info_dialog);

  h.desktop.clipboard = "https://h.example/now.zip";
  h.desktop.clip_seq = 6;
  app.tick();
  ASSERT_TRUE(app.info_dialog);
  EXPECT_EQ(app.info_dialog->url, "https://h.example/now.zip");
  EXPECT_EQ(std::count(h.desktop.events.begin(), h.desktop.events.end(), "focus"), 1);
  app.info_dialog.reset();
  app.tick();  // the same change again: nothing
  EXPECT_FALSE(app.info_dialog);
  // Every text came with its change: the frame never waited on the clipboard's owner.
  EXPECT_EQ(h.desktop.clipboard_reads, 0);
}

}  // namespace
}  // namespace kvd::app
