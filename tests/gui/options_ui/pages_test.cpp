// The File types, Save to and Connection pages with the categories and
// connections-per-server tables: each edit reaches the live settings and is saved
// in the frame it was made in; folders come from the desktop's chooser, answered
// on a thread of its own as the real one is.
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "gui/options_ui/options_fixture.h"
#include "gui/options_ui/text_finder.h"
#include "gui/store/categories.h"
#include "support/files.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;
using app::FileChoice;

// The tests find most widgets by what is drawn and pick them by index, so an index is a place on
// the page: a widget added or moved shifts the ones after it. Choosers asked for pile up in
// core.desktop.choosers until a test clears them.
struct Pages : OptionsFixture {
  // One chooser was asked for: a folder one, opening at `start`.
  void expect_folder_chooser(const fs::path& start) {
    // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to end the test as well.
    ASSERT_EQ(core.desktop.choosers.size(), 1u);
    EXPECT_EQ(core.desktop.choosers[0].first.kind, FileChoice::Kind::Folder);
    EXPECT_EQ(core.desktop.choosers[0].first.start_folder, start) << "empty: no starting folder";
  }
  // Answers the chooser asked for last, from another thread.
  void answer_chooser(std::optional<fs::path> folder) {
    ASSERT_FALSE(core.desktop.choosers.empty()) << "no chooser was asked for";
    // The callback is copied and its entry stays in the list, so a test that asks again must clear
    // the list before it expects a single chooser.
    auto chosen = core.desktop.choosers.back().second;
    // The join means the answer has been given when this returns, and keeps the captured
    // references alive for the thread. The page takes the answer in a frame drawn afterwards.
    std::thread([&] { chosen(folder); }).join();
  }
  // The Connection page below its pill rows (the files-at-once row always has its
  // chosen pill with the default 3): where the server table is. Pills are filled
  // in the colour of plain buttons.
  std::vector<Box> chosen_pills() {
    // Chosen pills have no mark but their accent fill, so they are told from other accent shapes
    // by size: about 26 points high and at least 43 wide.
    auto boxes = shapes_of(ImGui::GetColorU32(im_vec4(palette.accent)), page_rect());
    std::erase_if(boxes, [](const Box& b) {  // the switches that are on are accent-filled too
      return std::abs(b.second.y - b.first.y - 26) > 1 || b.second.x - b.first.x < 43;
    });
    return boxes;
  }
  ImRect below_pills() {
    const ImRect page = page_rect();
    auto chosen = chosen_pills();
    // With no chosen pill there is no line to measure from; the empty area then holds no buttons
    // and the caller's count fails.
    if (chosen.empty()) return ImRect();
    // The last chosen pill found is taken for the lowest one; the area starts a point under it.
    return ImRect(ImVec2(page.Min.x, chosen.back().second.y + 1), page.Max);
  }
  // The field's whole text replaced by `text`, then the field left; whether a save was asked.
  bool retype(const Box& field, const char* text) {
    click(centre(field));
    // Marked after the click into the field, so only the typing and the leaving count as a save.
    mark_saves();
    ImGui::GetIO().KeyCtrl = true;
    // Ctrl+A selects the old text, so the first character typed replaces it all.
    press_key(ImGuiKey_A);
    ImGui::GetIO().KeyCtrl = false;
    type(text);
    // A click in the page's bottom right corner takes the focus away, which is when a field that
    // holds back a bad text has to show what it does with it.
    click(ImVec2(page_rect().Max.x - 4, page_rect().Max.y - 4));
    settle();
    return save_asked();
  }
  // Ctrl+click turns a number field into a text field; the typed value is taken with Enter.
  void type_number(const Box& field, const char* text) {
    ImGui::GetIO().KeyCtrl = true;
    click(centre(field));
    ImGui::GetIO().KeyCtrl = false;
    // One frame with Ctrl up, so that the keys below reach the text field as plain keys.
    frame();
    // Eight are plenty: the numbers replaced in these tests have one or two digits.
    for (int i = 0; i < 8; ++i) press_key(ImGuiKey_Backspace);
    type(text);
    press_key(ImGuiKey_Enter);
  }
};

TEST_F(Pages, FileTypeFieldsAndTheDefaultListSaveInTheirFrame) {
  // Emptied first, so that the typed text is the whole value and can be compared exactly.
  app->settings.capture_exts.clear();
  app->settings.skip_sites.clear();
  open_on(OptionsPage::FileTypes);
  auto f = fields(page_rect());
  ASSERT_EQ(f.size(), 3u) << "extensions, size, sites";
  EXPECT_TRUE(type_into(f[0], "iso\nimg"));
  EXPECT_EQ(app->settings.capture_exts, "iso\nimg") << "new lines are kept as typed";
  EXPECT_TRUE(type_into(f[2], "*.x.test"));
  EXPECT_EQ(saved().capture_exts, "iso\nimg");
  EXPECT_EQ(saved().skip_sites, "*.x.test");

  fade_flashes();
  auto buttons = plain_buttons(page_rect());
  ASSERT_EQ(buttons.size(), 1u) << "Default list";
  EXPECT_TRUE(click_saves(centre(buttons[0])));
  EXPECT_EQ(app->settings.capture_exts, store::kDefaultCaptureExts);
  EXPECT_EQ(saved().capture_exts, store::kDefaultCaptureExts);
}

TEST_F(Pages, NumberFieldsKeepTheirRangesDraggedOrTyped) {
  // Settings holds these numbers in two widths, so a case sets one of the two member pointers and
  // leaves the other null.
  struct Case {
    OptionsPage page;
    std::size_t field;  // on the page, top to bottom
    std::uint64_t store::Settings::*value64;
    std::uint32_t store::Settings::*value32;
    std::uint64_t start;
    float drag;  // points; 0: typed
    const char* typed;
    std::uint64_t end;
  };
  // Dragging 40 points takes the size from 10 to 20, a quarter for each point. At that rate -100
  // points from 3 would give -22 and stops at 0, and 200 points from 99990 would give 100040 and
  // stops at 100000. Typed numbers are clamped too: retries to 1-100, the timeout to 5-600.
  const Case cases[] = {
      {OptionsPage::FileTypes, 1, &store::Settings::capture_min_mb, nullptr, 3, -100, "", 0},
      {OptionsPage::FileTypes, 1, &store::Settings::capture_min_mb, nullptr, 99990, 200, "", 100000},
      {OptionsPage::FileTypes, 1, &store::Settings::capture_min_mb, nullptr, 10, 40, "", 20},
      {OptionsPage::Connection, 0, nullptr, &store::Settings::retries, 8, 0, "0", 1},
      {OptionsPage::Connection, 0, nullptr, &store::Settings::retries, 8, 0, "250", 100},
      {OptionsPage::Connection, 1, &store::Settings::timeout_s, nullptr, 20, 0, "2", 5},
      {OptionsPage::Connection, 1, &store::Settings::timeout_s, nullptr, 20, 0, "9999", 600},
  };
  for (const Case& c : cases) {
    store::Settings& s = app->settings;
    // The start value is set before the page opens, so the field already shows it when it is
    // dragged or typed over.
    if (c.value64) s.*c.value64 = c.start;
    if (c.value32) s.*c.value32 = static_cast<std::uint32_t>(c.start);
    open_on(c.page);
    auto f = fields(page_rect());
    ASSERT_GT(f.size(), c.field);
    if (c.drag != 0)
      drag(centre(f[c.field]), c.drag);
    else
      type_number(f[c.field], c.typed);
    const std::uint64_t now = c.value64 ? s.*c.value64 : s.*c.value32;
    EXPECT_EQ(now, c.end) << "from " << c.start << " by " << c.drag << " / \"" << c.typed << "\"";
    // The file is read back as well, so a value clamped on the page but saved unclamped would be
    // caught.
    const store::Settings on_disk = saved();
    EXPECT_EQ(c.value64 ? on_disk.*c.value64 : on_disk.*c.value32, c.end);
  }
}

TEST_F(Pages, BrowseAsksTheChooserAndTakesItsFolderInALaterFrame) {
  struct Case {
    fs::path folder;
    std::optional<fs::path> answer;
  };
  // The first case takes a folder with a space and a letter outside ASCII in its name; the second
  // cancels over a blank folder, which must stay blank.
  const Case cases[] = {{"/veri/indirilen", fs::path("/home/u/yeni klasör")}, {"", std::nullopt}};
  for (const Case& c : cases) {
    // answer_chooser() leaves its entry behind, and expect_folder_chooser() wants exactly one.
    core.desktop.choosers.clear();
    app->settings.folder = c.folder;
    open_on(OptionsPage::SaveTo);
    fade_flashes();
    // Open is disabled while the folder is blank.
    EXPECT_EQ(secondary_buttons(page_rect()).size(), c.folder.empty() ? 3u : 4u)
        << "Browse, Open, Downloads, Reset categories";
    auto browse = text_box("Browse");
    ASSERT_TRUE(browse);
    click(centre(*browse));
    ASSERT_NO_FATAL_FAILURE(expect_folder_chooser(c.folder));
    // Marked after the click on Browse, so a save seen below comes from the frame that takes the
    // answer.
    mark_saves();
    answer_chooser(c.answer);
    frame();
    EXPECT_EQ(app->settings.folder, c.answer.value_or(c.folder));
    EXPECT_EQ(save_asked(), c.answer.has_value()) << "a cancel changes nothing";
  }
  // The second case blanked the folder in memory only. Its cancel saved nothing, so the file still
  // holds the first case's answer.
  EXPECT_EQ(saved().folder, fs::path("/home/u/yeni klasör"));
}

TEST_F(Pages, OpenMakesAMissingFolderWithItsParentsAndShowsIt) {
  // Neither level exists, so making only the last one would fail.
  const fs::path folder = core.dir / "yok" / "hala yok";
  app->settings.folder = folder;
  open_on(OptionsPage::SaveTo);
  fade_flashes();
  auto buttons = secondary_buttons(page_rect());
  ASSERT_EQ(buttons.size(), 4u);
  // The buttons run Browse, Open, Downloads, Reset categories, so index 1 is Open.
  EXPECT_FALSE(click_saves(centre(buttons[1]))) << "the settings do not change";
  // Open works on a thread of its own, so frames are drawn until the desktop reports the folder.
  // The event carries only the folder's last name.
  ASSERT_TRUE(kvd::test::eventually([&] {
    frame();
    return std::find(core.desktop.events.begin(), core.desktop.events.end(), "open:hala yok") !=
           core.desktop.events.end();
  })) << "the folder was not shown";
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(Pages, DownloadsPutsBackTheKnownDownloadsFolderAndTypingEditsTheFolder) {
  const fs::path known = core.dir / "bilinen";
  const char* old = ::getenv("XDG_DOWNLOAD_DIR");
  // Copied before the variable is set, because setenv may overwrite the text that getenv pointed
  // to.
  const std::string kept = old ? old : "";
  ::setenv("XDG_DOWNLOAD_DIR", known.c_str(), 1);
  app->settings.folder = "/elle/yazilmis";
  open_on(OptionsPage::SaveTo);
  auto f = fields(page_rect());
  ASSERT_FALSE(f.empty());
  EXPECT_TRUE(type_into(f[0], "2"));
  // Where the 2 lands depends on where the click put the caret, so the test asks only that it is
  // there; the folder set above has none.
  EXPECT_EQ(app->settings.folder.string().find('2') != std::string::npos, true);
  fade_flashes();
  auto buttons = secondary_buttons(page_rect());
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_TRUE(click_saves(centre(buttons[2])));
  EXPECT_EQ(app->settings.folder, known);
  EXPECT_EQ(saved().folder, known);
  // The environment belongs to the whole process, so later tests must find it as it was: the old
  // value back, or no variable if there was none.
  if (old)
    ::setenv("XDG_DOWNLOAD_DIR", kept.c_str(), 1);
  else
    ::unsetenv("XDG_DOWNLOAD_DIR");
}

TEST_F(Pages, AFolderThatIsNoFullPathIsShownWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(store::Settings&)> set;
  } cases[] = {
      {"the download folder blank", [](store::Settings& s) { s.folder.clear(); }},
      {"the download folder relative", [](store::Settings& s) { s.folder = "Downloads"; }},
      {"a category's folder relative", [](store::Settings& s) { s.cat_dirs[2] = "music"; }},
  };
  // Any shape in the error colour counts as the reason; its words are checked in the next test.
  const auto reason = [&] { return !shapes_of(ImGui::GetColorU32(im_vec4(palette.err)), page_rect()).empty(); };
  // Every case starts from valid folders and sees no reason first, so the one seen later comes
  // from that case's own change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->settings.folder = core.downloads_folder();
    app->settings.cat_dirs = {};
    open_on(OptionsPage::SaveTo);
    EXPECT_FALSE(reason());
    c.set(app->settings);
    frame();
    frame();
    EXPECT_TRUE(reason());
  }
}

// The Save page's fields: the folder, then per category its extensions and folder
// (Other has no extensions).
constexpr std::size_t kExtsField(std::size_t row) { return 1 + 2 * row; }
// Field 0 is the download folder and each row adds two, so row 2, music, has its extensions at 5
// and its folder at 6. Row 5, Other, has only a folder, which takes the place its extensions would
// have had: 11, the last of 12 fields.
constexpr std::size_t kDirField(std::size_t row) { return row < 5 ? 2 + 2 * row : 11; }

// A folder typed as no full path is never stored, saved or made: the field keeps the
// text with its reason, Open makes nothing beside the program, and the next full
// path is stored at once.
TEST_F(Pages, AFolderTypedAsNoFullPathStaysInItsFieldAndIsNeverStored) {
  struct Case {
    const char* what;
    std::size_t field;
    std::function<std::string(const store::Settings&)> stored;
  } cases[] = {
      {"the download folder", 0, [](const store::Settings& s) { return s.folder.string(); }},
      {"the music folder", kDirField(2), [](const store::Settings& s) { return s.cat_dirs[2]; }},
  };
  const std::string reason = "The folder must be a full path, starting with /";
  // The process id keeps two runs in the same directory from seeing each other's folder.
  const std::string typed = "relprobe-" + std::to_string(::getpid()) + "/sub";
  // A relative path would be made under the working directory, so its first part there is what
  // must not appear.
  const fs::path made = fs::current_path() / fs::path(typed).parent_path();
  const auto open_button = [&] {
    fade_flashes();
    auto box = text_box("Open");
    ASSERT_TRUE(box);
    click(centre(*box));
    // There is no event to wait for when nothing should happen, so ten frames give a wrong folder
    // the time to show up.
    for (int i = 0; i < 10; ++i) frame();  // "Open" makes the folder on a thread of its own
  };
  // Counts every folder shown since the test began, so 0 holds for all the clicks on Open so far.
  const auto shown_folders = [&] {
    return std::count_if(core.desktop.events.begin(), core.desktop.events.end(),
                         [](const std::string& e) { return e.starts_with("open:"); });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->settings.folder = core.downloads_folder();
    app->settings.cat_dirs = {};
    app->settings.cat_dirs[2] = (core.dir / "muzik").string();
    // Saved before the bad text is typed, so that the file too has a good value that must survive.
    app->save_settings();
    open_on(OptionsPage::SaveTo);
    const std::string kept = c.stored(app->settings);
    EXPECT_FALSE(retype(fields(page_rect())[c.field], typed.c_str())) << "nothing to save";
    EXPECT_EQ(c.stored(app->settings), kept);
    EXPECT_EQ(c.stored(saved()), kept);
    EXPECT_TRUE(text_box(typed)) << "the field keeps the text";
    EXPECT_TRUE(text_box(reason));
    // Only the download folder has an Open button; categories have just a chooser button.
    if (c.field == 0) {
      open_button();
      EXPECT_FALSE(fs::exists(made)) << "made beside the program";
      EXPECT_EQ(shown_folders(), 0);
    }

    const fs::path full = core.dir / "tam" / c.what;
    // The fields are looked up again, as the reason now shown may have moved them.
    EXPECT_TRUE(retype(fields(page_rect())[c.field], full.c_str()));
    EXPECT_EQ(c.stored(app->settings), full.string());
    EXPECT_EQ(c.stored(saved()), full.string());
    EXPECT_FALSE(text_box(reason));
  }
  // A folder that is no full path already stored, as an older settings file may hold it.
  app->settings.folder = typed;
  // The bad folder is put straight into the settings, past the field's own check, so Open has to
  // refuse it by itself.
  open_on(OptionsPage::SaveTo);
  EXPECT_TRUE(text_box(reason));
  open_button();
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(shown_folders(), 0);
  std::error_code ignored;
  // Clears up after a failed run; the error code keeps a folder that is not there from throwing.
  fs::remove_all(made, ignored);
}

TEST_F(Pages, TypedExtensionsClassifyFilesInTheSameFrame) {
  open_on(OptionsPage::SaveTo);
  auto f = fields(page_rect());
  ASSERT_EQ(f.size(), 12u);
  // The extension must be unknown beforehand, or the check after the typing would prove nothing.
  EXPECT_EQ(store::category_of("model.qqq"), store::kCategoryOther);
  // Typed into the list already there, with blanks around it to keep it apart from its neighbours.
  EXPECT_TRUE(type_into(f[kExtsField(4)], " qqq "));
  EXPECT_EQ(store::category_of("model.qqq"), 4) << "published before the save";
  EXPECT_NE(saved().cat_exts[4].find("qqq"), std::string::npos);
  // category_of() reads a table shared by the whole process, so the defaults go back for the tests
  // that follow.
  store::set_category_table(store::default_category_table());
}

TEST_F(Pages, ACategoryFolderComesFromTheChooserAndResetClearsAllSix) {
  app->settings.folder = core.dir / "dl";
  open_on(OptionsPage::SaveTo);
  fade_flashes();
  auto browse = plain_buttons(page_rect());
  ASSERT_EQ(browse.size(), 6u) << "one folder button per category";
  // Plain buttons are the categories' own choosers in row order, so index 2 is music.
  click(centre(browse[2]));
  ASSERT_NO_FATAL_FAILURE(expect_folder_chooser(core.dir / "dl"));  // the download folder
  answer_chooser(fs::path("/muzik"));
  mark_saves();
  frame();
  EXPECT_EQ(app->settings.cat_dirs[2], "/muzik");
  EXPECT_TRUE(save_asked());

  // With the music folder chosen above, the reset now has two folders and one extension list to
  // undo, in the first and the last rows too.
  app->settings.cat_dirs[5] = "/diger";
  app->settings.cat_exts[0] = "zzz";
  fade_flashes();
  auto buttons = secondary_buttons(page_rect());
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_TRUE(click_saves(centre(buttons[3])));
  EXPECT_EQ(app->settings.cat_exts, store::default_category_table());
  for (const auto& dir : app->settings.cat_dirs) EXPECT_EQ(dir, "");
  EXPECT_EQ(saved().cat_dirs, app->settings.cat_dirs);
}

TEST_F(Pages, OnANarrowPageBothVariableColumnsAre160Wide) {
  open_on(OptionsPage::SaveTo);
  // The window is narrowed after opening, so the columns must fit themselves anew in the frames
  // that follow.
  ImGui::SetWindowSize(kOptionsWindowId, ImVec2(680, 980));
  settle();
  auto f = fields(page_rect());
  ASSERT_EQ(f.size(), 12u);
  EXPECT_NEAR(f[kExtsField(0)].second.x - f[kExtsField(0)].first.x, 160, 1);
  // The folder of Other stands alone in its row and must still be as wide as the column, not
  // spread over the missing extensions.
  EXPECT_NEAR(f[kDirField(5)].second.x - f[kDirField(5)].first.x, 160, 1);
}

TEST_F(Pages, ConnectionPillsSetAListedValueAndAnUnlistedOneShowsNoneChosen) {
  app->settings.connections = 3;  // written by hand: no pill of its own
  app->settings.parallel = 3;
  open_on(OptionsPage::Connection);
  frame();
  ASSERT_EQ(chosen_pills().size(), 1u) << "only the files-at-once row has a chosen pill";
  auto bars = shapes_of(ImGui::GetColorU32(im_vec4(palette.widget)), page_rect());
  ASSERT_FALSE(bars.empty());
  // Shapes come in the order they were drawn, so they are sorted by height to make the first bar
  // the top row, the connections.
  std::sort(bars.begin(), bars.end(), [](const Box& a, const Box& b) { return a.first.y < b.first.y; });
  const Box& connections = bars.front();
  ASSERT_NEAR(connections.second.x - connections.first.x, 6 * 44, 2) << "six pills of 44 points";
  // The middle of the fifth pill: four pills of 44 and half of one, 198 points from the bar's left
  // edge. It stands for 16.
  EXPECT_TRUE(click_saves(ImVec2(connections.first.x - 0.5f + 4 * 44 + 22, centre(connections).y)));
  EXPECT_EQ(app->settings.connections, 16u);
  EXPECT_EQ(saved().connections, 16u);
}

TEST_F(Pages, ServerLimitRowsAreAddedRemovedAndClamped) {
  open_on(OptionsPage::Connection);
  // Searched under the pill rows only, because pills share the fill of plain buttons and would be
  // counted.
  auto buttons = plain_buttons(below_pills());
  ASSERT_EQ(buttons.size(), 1u) << "an empty table shows only + Add";
  EXPECT_TRUE(click_saves(centre(buttons[0])));
  ASSERT_EQ(app->settings.server_limits.size(), 1u);
  EXPECT_EQ(app->settings.server_limits[0], (std::pair<std::string, std::uint64_t>{"", 2}));

  app->settings.server_limits = {{"a.test", 4}, {"b.test", 8}};
  settle();
  // The table stands above the retries and timeout fields, so its two rows are f[0] to f[3],
  // pattern then count. With an empty table, as in the number test, retries is field 0 instead.
  auto f = fields(page_rect());
  ASSERT_GE(f.size(), 4u) << "pattern and count per row";
  type_number(f[1], "40");
  // Counts are held to 1-32: 40 comes down to 32, and 0 goes up to 1.
  EXPECT_EQ(app->settings.server_limits[0].second, 32u);
  type_number(f[3], "0");
  EXPECT_EQ(app->settings.server_limits[1].second, 1u);

  fade_flashes();
  buttons = plain_buttons(below_pills());
  ASSERT_EQ(buttons.size(), 3u) << "two removes and + Add";
  // The removes come in row order with + Add last, so this one takes a.test away and b.test moves
  // up to index 0.
  EXPECT_TRUE(click_saves(centre(buttons[0])));
  ASSERT_EQ(app->settings.server_limits.size(), 1u);
  EXPECT_EQ(app->settings.server_limits[0].first, "b.test");
  EXPECT_EQ(saved().server_limits, app->settings.server_limits);
}

}  // namespace
}  // namespace kvd::ui::test
