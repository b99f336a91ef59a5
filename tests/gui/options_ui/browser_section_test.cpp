// The General page's browser section against a private tree of user folders:
// what it writes and removes, what it shows, and how it hands Firefox the add-on.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "gui/browser/installer.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/browser_section.h"
#include "gui/toolkit/imcolor.h"
#include "gui/options_ui/page_fixture.h"
#include "support/files.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;

// Every file below `root`, relative to it.
std::set<std::string> listing(const fs::path& root) {
  // A set sorts and drops duplicates, so two listings compare with == and one can be subtracted
  // from another name by name. Only regular files count: a folder that an install leaves behind
  // empty makes no difference. The iterator throws when the root does not exist.
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

// Writing the file is not enough to make it a program: the second step replaces its mode with
// read, write and execute for the owner. FindFirefox below relies on this difference for the file
// that must be passed over.
void make_program(const fs::path& path) {
  kvd::test::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The bridge exists before each test, so an install can succeed unless the test removes it. The
// tests follow the page through browser_states, an optional that is empty until the browsers have
// been measured.
struct BrowserSection : TreeFixture {
  void SetUp() override {
    start_in_tree(general_page, "bin");
    fs::create_directories(paths.folders.config);
    make_program(paths.bridge);
    settle_general();
  }

  // Draws frames until the measurement is in. If it never comes the result is an empty list, which
  // all() rejects by its size, so a timeout shows as a failed expectation and not as a read of an
  // empty optional.
  std::vector<app::BrowserState> shown_states() {
    frames_until([&] { return app->general_page.browser_states.has_value(); });
    return app->general_page.browser_states.value_or(std::vector<app::BrowserState>{});
  }
  static bool all(const std::vector<app::BrowserState>& states, bool installed) {
    // The size is checked first because all_of is true for an empty list. Eight is one state per
    // browser, matching the eight manifest copies listed in the first test.
    return states.size() == 8 &&
           std::all_of(states.begin(), states.end(), [&](const auto& s) { return s.installed == installed; });
  }
  // Clicks the button and waits for the section to have measured again.
  void press_and_wait(const std::string& label) {
    shown_states();  // the layout is still while the click lands
    ASSERT_TRUE(click_text(label)) << label;
    // Both conditions are needed: the work must have ended and the states must be there again. A
    // failed ASSERT here leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(frames_until([&] { return !app->general_page.bridge_busy && app->general_page.browser_states; }));
    // One more frame draws the new states and message, so a text_box check after this call looks
    // at the finished page.
    driver.frame(ui());
  }
};

TEST_F(BrowserSection, InstallWritesTheManifestsAndRemoveTakesExactlyThoseAway) {
  // Two files of the user's lie where the bridge will write: one inside a browser's folder, one in
  // the native folder beside the manifests. Removal has to leave both, so it cannot simply delete
  // either folder.
  kvd::test::write_file(tree / "home" / ".config" / "chromium" / "Default" / "Preferences", "{}");
  kvd::test::write_file(core.data() / "native" / "notes.txt", "the user's");
  const auto before = listing(tree.path());
  const auto data_before = listing(core.data());
  settle();
  EXPECT_TRUE(all(shown_states(), false));
  EXPECT_TRUE(text_box("Google Chrome")) << "one line per browser";

  press_and_wait(tr("br.install"));
  EXPECT_TRUE(all(app->general_page.browser_states.value(), true));
  EXPECT_EQ(app->general_page.bridge_status, tr("br.installed"));
  EXPECT_TRUE(text_box(tr("br.installed"))) << "the message under the buttons";
  auto added = listing(tree.path());
  // Taking away what was there before leaves what the install made. The Preferences file is in
  // both listings and drops out, so the comparison with copies below is exact.
  for (const auto& f : before) added.erase(f);
  const std::set<std::string> copies = {
      "home/.config/google-chrome/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.config/microsoft-edge/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.config/opera/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.config/yandex-browser/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.config/vivaldi/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.config/chromium/NativeMessagingHosts/com.marlune.kvd.json",
      "home/.mozilla/native-messaging-hosts/com.marlune.kvd.json",
  };
  EXPECT_EQ(added, copies) << "one copy per browser, nothing else in the user's folders";
  auto data_added = listing(core.data());
  for (const auto& f : data_before) data_added.erase(f);
  // Here the names are looked up one by one instead of comparing whole sets, so other files that
  // turn up in the data folder do not fail the test.
  EXPECT_TRUE(data_added.contains("native/com.marlune.kvd.json"));
  EXPECT_TRUE(data_added.contains("native/com.marlune.kvd.firefox.json"));

  press_and_wait(tr("br.uninstall"));
  // Equality works in both directions: a leftover copy fails it, and so does a lost file of the
  // user's.
  EXPECT_EQ(listing(tree.path()), before) << "the user's own files stay, ours are gone";
  auto data_after = listing(core.data());
  EXPECT_FALSE(data_after.contains("native/com.marlune.kvd.json"));
  EXPECT_FALSE(data_after.contains("native/com.marlune.kvd.firefox.json"));
  EXPECT_TRUE(data_after.contains("native/notes.txt"));
  EXPECT_TRUE(all(app->general_page.browser_states.value(), false));
  EXPECT_TRUE(app->general_page.bridge_status.empty()) << "the message line goes";
  EXPECT_FALSE(text_box(tr("br.installed")));
  EXPECT_FALSE(changed_ever) << "nothing of the settings changed";
}

TEST_F(BrowserSection, AMissingBridgeIsNamedAndNothingIsWritten) {
  fs::remove(paths.bridge);
  const auto before = listing(tree.path());
  settle();
  press_and_wait(tr("br.install"));
  // The start of the message comes from the language table, while the words after the path are
  // compared literally.
  EXPECT_EQ(app->general_page.bridge_status, tr("st.error") + ": " + paths.bridge.string() + " bulunamadi");
  EXPECT_TRUE(all(app->general_page.browser_states.value(), false));
  EXPECT_EQ(listing(tree.path()), before);
  // A listing holds files only, so the folder itself is checked here: the failed install must not
  // even have created it.
  EXPECT_FALSE(fs::exists(core.data() / "native"));
}

TEST_F(BrowserSection, ABrowserIsInstalledOnlyWithItsCopyTheManifestAndTheBridge) {
  // Installed and measured by direct calls, without the page or any frames, so each change on disk
  // is seen by the very next measurement.
  ASSERT_TRUE(browser::install_browser_integration(paths.bridge, paths.folders));
  fs::remove(paths.folders.config / "opera" / "NativeMessagingHosts" / "com.marlune.kvd.json");
  auto states = measure_browsers(paths);
  ASSERT_EQ(states.size(), 8u);
  for (const auto& s : states) EXPECT_EQ(s.installed, s.name != "Opera") << s.name;

  // Seven copies are still in place at this point, yet all eight states must turn false, since
  // every copy depends on the one bridge.
  fs::remove(paths.bridge);
  EXPECT_TRUE(all(measure_browsers(paths), false)) << "without the bridge no browser has the host";

}

TEST(FindFirefox, TakesTheFirstProgramOnThePath) {
  kvd::test::TempDir dir{"kvd-firefox-path"};
  make_program(dir / "a" / "firefox-esr");
  make_program(dir / "b" / "firefox");
  kvd::test::write_file(dir / "c" / "firefox", "not a program");
  fs::permissions(dir / "c" / "firefox", fs::perms::owner_read);
  fs::create_directories(dir / "d" / "firefox");  // a folder of that name
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string(),
                    d = (dir / "d").string();
  // The order of the folders decides, not the program's name: with a before b, firefox-esr wins
  // over firefox. In c:d:b the unexecutable file and the folder are passed over and b is found.
  // Empty entries, as in "::b:", are skipped without ending the search.
  struct Case {
    std::string path;
    std::optional<fs::path> found;
  } cases[] = {
      {a + ":" + b, dir / "a" / "firefox-esr"},
      {b + ":" + a, dir / "b" / "firefox"},
      {c + ":" + d + ":" + b, dir / "b" / "firefox"},
      {"relative:" + c, std::nullopt},
      {"", std::nullopt},
      {"::" + b + ":", dir / "b" / "firefox"},
  };
  for (const auto& t : cases) EXPECT_EQ(find_firefox(t.path), t.found) << t.path;
}

TEST_F(BrowserSection, FirefoxGetsThePackageWhenItLiesBesideTheProgramElseItsAddress) {
  settle();
  ASSERT_TRUE(click_text(tr("br.ff_add")));
  ASSERT_TRUE(frames_until([&] { return !app->general_page.firefox_status.empty(); }));
  EXPECT_EQ(app->general_page.firefox_status, tr("br.ff_nofx")) << "no Firefox on the PATH";
  EXPECT_TRUE(core.desktop.commands.empty());

  make_program(tree / "firefox-bin" / "firefox");
  paths.path_env = (tree / "firefox-bin").string();
  set_integration_paths(paths);
  // The wait below ends as soon as the status is not empty, so the old text has to go first or it
  // would be taken for the new answer.
  app->general_page.firefox_status.clear();
  ASSERT_TRUE(click_text(tr("br.ff_add")));
  ASSERT_TRUE(frames_until([&] { return !app->general_page.firefox_status.empty(); }));
  EXPECT_EQ(app->general_page.firefox_status, tr("br.ff_opened"));
  ASSERT_EQ(core.desktop.commands.size(), 1u);
  EXPECT_EQ(core.desktop.commands[0].argv,
            (std::vector<std::string>{(tree / "firefox-bin" / "firefox").string(),
                                      "https://indir.marlune.app/kvd/firefox/kvd-firefox.xpi"}));
  EXPECT_FALSE(text_box(tr("br.ff_show"))) << "no package: no file to show";

  // The package beside the program: given to Firefox, and shown on request.
  const fs::path xpi = paths.program_dir / "extension" / "kvd-firefox.xpi";
  kvd::test::write_file(xpi, "PK");
  app->general_page.browser_states.reset();  // measured again, as after an install
  app->general_page.firefox_status.clear();
  // Clearing browser_states makes the page look at the disk again, and that pass also finds the
  // package. Clicking before addon_exists is set could still send the web address.
  ASSERT_TRUE(frames_until([&] { return app->general_page.addon_exists; }));
  ASSERT_TRUE(click_text(tr("br.ff_add")));
  // The fake desktop keeps the earlier command, so the second start brings the count to two. Its
  // argument at index 1, after the program, is now the local file.
  ASSERT_TRUE(frames_until([&] { return core.desktop.commands.size() == 2; }));
  EXPECT_EQ(core.desktop.commands[1].argv.at(1), xpi.string());
  ASSERT_TRUE(click_text(tr("br.ff_show")));
  EXPECT_EQ(core.desktop.events.back(), "folder:kvd-firefox.xpi");

  // Firefox that cannot be started counts as not found.
  core.desktop.start_error = "No such file or directory (os error 2)";
  app->general_page.firefox_status.clear();
  ASSERT_TRUE(click_text(tr("br.ff_add")));
  ASSERT_TRUE(frames_until([&] { return !app->general_page.firefox_status.empty(); }));
  EXPECT_EQ(app->general_page.firefox_status, tr("br.ff_nofx"));
}

TEST_F(BrowserSection, TheExtensionFolderIsOpenedCopiedAndShown) {
  settle();
  const fs::path dir = paths.program_dir / "extension" / "chromium";
  EXPECT_TRUE(text_box(dir.string())) << "the folder under the buttons";
  ASSERT_TRUE(click_text(tr("br.copy_path")));
  // The clipboard event carries the whole path, while the open event below names just the last
  // folder.
  EXPECT_EQ(core.desktop.events.back(), "clip:" + dir.string());
  ASSERT_TRUE(click_text(tr("br.open_ext_dir")));
  EXPECT_EQ(core.desktop.events.back(), "open:chromium");
}

}  // namespace
}  // namespace kvd::ui::test
