// The download-information dialog over a core whose probe and job threads are
// held: the test hands the probe's answer over itself.
#include <imgui_internal.h>

#include <fstream>

#include "gui/dialogs/dialog_fixture.h"
#include "gui/options_ui/text_finder.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui::test {
namespace {

// The inputs are borrowed pointers, so whatever they point into, such as long_title below, must
// outlive the table. The expected name is a std::string because one row builds it at run time.
struct NameCase {
  const char* title;
  const char* probe_name;
  const char* hint;
  std::string expected;
};

// A title beats the probe's name and lends it just the extension: "clip.webm" gives .webm, while
// the endings "backup" and "m-4" are not taken over and give .mp4. Spaces and dots around the
// title go, and a title of spaces counts as none. Without a title the probe's name is used, and
// the hint replaces it when it is empty or has no extension: "indirme" yields to "report.pdf",
// "data.bin" does not.
TEST(InfoFileName, TitleProbeNameAndHint) {
  const std::string long_title(150, 'x');
  const NameCase cases[] = {
      {"My talk", "stream", "", "My talk.mp4"},
      {"My talk", "clip.webm", "", "My talk.webm"},
      {"My talk", "archive.backup", "", "My talk.mp4"},
      {"My talk", "a.m-4", "", "My talk.mp4"},
      {"  My talk. .. ", "clip.webm", "", "My talk.webm"},
      {long_title.c_str(), "v.mp4", "", std::string(120, 'x') + ".mp4"},
      {"çğüşöı ÇĞÜŞÖİ", "v.mkv", "", "çğüşöı ÇĞÜŞÖİ.mkv"},
      {"", "indirme", "report.pdf", "report.pdf"},
      {"", "indirme", "", "indirme"},
      {"", "data.bin", "report.pdf", "data.bin"},
      {"", "", "report.pdf", "report.pdf"},
      {"   ", "data.bin", "", "data.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.probe_name);
    EXPECT_EQ(info_file_name(c.title, c.probe_name, c.hint), c.expected);
  }
}

// Each "ş" takes two bytes in UTF-8, so the 130 characters are 260 bytes and the expected 120 are
// 240. A cut at 120 bytes would keep 60 characters, and a cut at an odd byte would split one.
TEST(InfoFileName, TheTitleIsCutByCharactersNotBytes) {
  std::string title;
  for (int i = 0; i < 130; ++i) title += "ş";
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "ş";
  EXPECT_EQ(info_file_name(title, "a.mp4", ""), expected + ".mp4");
}

// The usual order in a test is open, answer, run_naming, then a click. The probe's own thread body
// is never run, so nothing here depends on the address being reachable.
struct InfoFixture : DialogFixture {
  ProbeInfo resumable_file(std::uint64_t size, std::string name) {
    ProbeInfo p;
    p.size = size;
    p.name = std::move(name);
    p.resumable = true;
    return p;
  }
  std::size_t held = 0;  // the threads held before the dialog's free names
  // Setting held to the current count makes run_naming skip the probe's body and all earlier ones.
  // The assertion returns from this helper alone, so a test goes on after a failed open.
  void open(const std::string& url) {
    app->add_url_checking_duplicates(url, {}, "");
    ASSERT_TRUE(app->info_dialog);
    held = core.threads.bodies.size();  // the probe's among them: the test answers for it
  }
  // Frames in which the dialog asks for its free name, its threads run as the
  // system would run them, then frames that take the answer.
  void run_naming() {
    // These frames let the dialog notice a changed name or folder and start its thread. Since held
    // moves past each body it runs, a second call runs just the newer ones, and the size is read
    // again on each turn, so a thread started by a body is run too.
    settle();
    while (held < core.threads.bodies.size()) core.threads.bodies[held++]();
    settle();
  }
  // The parent folder is made first because an ofstream does not create folders. The temporary
  // stream closes at the end of its statement, so the file is complete on return.
  static void put_file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "an older file";
  }
  // This fills the slot the held probe thread would have filled. The dialog must still be open,
  // and it takes the answer in a later frame, so draw one before reading its fields.
  void answer(Result<ProbeInfo> r) { app->info_dialog->probe->put(std::move(r)); }
  // ImGui restarts the hash at "###", so the id does not depend on the title shown before it. The
  // result is null until the window has been drawn for the first time.
  ImGuiWindow* info_window() { return ImGui::FindWindowByID(ImHashStr("###indirme_bilgisi")); }
  // ImGui keeps a window's record after it stops being drawn, so a non-null pointer is not enough;
  // Active tells whether it was drawn in the current frame.
  bool info_window_shown() {
    ImGuiWindow* w = info_window();
    return w && w->Active;
  }
};

TEST_F(InfoFixture, StartAddsTheEditedRowAndStartsIt) {
  open("http://127.0.0.1:1/file.bin");
  // No answer has been given yet, so this checks that the window is already there while the probe
  // runs.
  settle();
  EXPECT_TRUE(info_window_shown());
  answer(resumable_file(1536, "file.bin"));
  driver.frame(ui());
  ASSERT_TRUE(app->info_dialog->info);
  EXPECT_EQ(app->info_dialog->name, "file.bin");
  EXPECT_EQ(app->info_dialog->folder, core.downloads_folder().string());

  // The fields are set directly instead of through the widgets, so this covers what Start does
  // with them, not how they are typed.
  app->info_dialog->name = "renamed.bin";
  app->info_dialog->desc = "a note";
  app->info_dialog->sha256 = "  " + std::string(64, 'A') + " ";
  // Of the three addresses, parted by a newline and by spaces, one survives: the plain http one is
  // dropped and the repeated https one is kept once.
  app->info_dialog->mirrors = "http://a.b\nhttps://mirror.example.org/f.bin  https://mirror.example.org/f.bin";
  // The new name has to be found free before Start will add the row, so this must come after the
  // edit and before the click.
  run_naming();
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->info_dialog);
  ASSERT_EQ(app->downloads.size(), 1u);
  const store::Item& row = app->downloads.front();
  EXPECT_EQ(row.dest, core.downloads_folder() / "renamed.bin");
  EXPECT_EQ(row.desc, "a note");
  EXPECT_EQ(row.sha256, std::string(64, 'a')) << "trimmed and lower-cased";
  EXPECT_EQ(row.mirrors, std::vector<std::string>{"https://mirror.example.org/f.bin"});
  EXPECT_EQ(row.size, 1536u);
  EXPECT_TRUE(row.resumable);
  EXPECT_TRUE(app->running.contains(row.id)) << "started at once";
}

// The dialog shows the name the download will be written under, and that name is used.
TEST_F(InfoFixture, TheNameShownIsTheOneThatWillBeWritten) {
  // With this file on disk the name asked for is taken, which makes "big500 (2).bin" the first
  // free one.
  put_file(core.downloads_folder() / "big500.bin");
  open("http://127.0.0.1:1/big500.bin");
  answer(resumable_file(500, "big500.bin"));
  run_naming();
  ASSERT_TRUE(app->info_dialog->info);
  EXPECT_EQ(app->info_dialog->name, "big500 (2).bin");
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads.front().dest, core.downloads_folder() / "big500 (2).bin");

  // Overwriting its own row's file: the name stays, the row is replaced.
  app->settings.dup_policy = store::DupPolicy::Overwrite;
  // The row is pointed at the older file by hand, so that the file now belongs to a row of the
  // same address and the Overwrite policy applies to it.
  app->downloads.front().dest = core.downloads_folder() / "big500.bin";
  open("http://127.0.0.1:1/big500.bin");
  answer(resumable_file(500, "big500.bin"));
  run_naming();
  ASSERT_TRUE(app->info_dialog->info);
  EXPECT_EQ(app->info_dialog->name, "big500.bin");
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads.front().dest, core.downloads_folder() / "big500.bin");
}

// The free name is worked out from the folder and the name asked for: after a
// Folder edit the name shown follows the new folder, and it is the name written.
TEST_F(InfoFixture, TheShownNameFollowsTheFolderAndIsTheNameWritten) {
  // The two folders differ in how many names are taken: the first free one is "pack (2).zip" here
  // and "pack (3).zip" there.
  const std::filesystem::path here = core.downloads_folder(), there = core.dir / "there";
  put_file(here / "pack.zip");
  put_file(there / "pack.zip");
  put_file(there / "pack (2).zip");
  open("http://127.0.0.1:1/pack.zip");
  answer(resumable_file(500, "pack.zip"));
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack (2).zip");
  app->info_dialog->folder = there.string();
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack (3).zip") << "numbered from the name asked for";
  // This folder is never created by the test, so nothing in it can hold the name, and the dialog
  // must go back to the plain name without a number.
  app->info_dialog->folder = (core.dir / "empty").string();
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack.zip");
  // Going back to the fuller folder shows that its answer is worked out again and not left over
  // from the empty one.
  app->info_dialog->folder = there.string();
  run_naming();
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->info_dialog);
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads.front().dest, there / "pack (3).zip");
}

// A name typed into the field is the name asked for: once the field is left it is
// made free, and that is the name written.
TEST_F(InfoFixture, ATypedNameIsShownFreeOnceTheFieldIsLeft) {
  put_file(core.downloads_folder() / "pack.zip");
  open("http://127.0.0.1:1/archive");
  answer(resumable_file(500, "other.zip"));
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "other.zip");
  // The field is found by the text in it, so the name must already have settled as "other.zip".
  auto field = text_box("other.zip");
  ASSERT_TRUE(field);
  click(centre(*field));
  // Ctrl+A selects the old name, so the typed characters replace it instead of being added to it.
  // The characters are only queued; the frames drawn by run_naming take them in.
  ImGui::GetIO().KeyCtrl = true;
  press_key(ImGuiKey_A);
  ImGui::GetIO().KeyCtrl = false;
  ImGui::GetIO().AddInputCharactersUTF8("pack.zip");
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack.zip") << "not while it is typed";
  click(ImVec2(5, 790));  // outside the dialog: the field is left
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack (2).zip");
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads.front().dest, core.downloads_folder() / "pack (2).zip");
}

// The disk is asked on a thread, never by the frame: until the answer a click waits,
// and an answer that changes the name shown asks for another click. A row that took
// the name meanwhile sends the dialog to ask again.
TEST_F(InfoFixture, TheFreeNameComesFromAThreadAndAddingWaitsForIt) {
  put_file(core.downloads_folder() / "pack.zip");
  open("http://127.0.0.1:1/pack.zip");
  answer(resumable_file(500, "pack.zip"));
  // settle draws frames but runs no held thread, so the question about the name stays open through
  // the click below.
  settle();
  EXPECT_EQ(app->info_dialog->name, "pack.zip") << "not worked out by the frame";
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_TRUE(app->info_dialog) << "the click waits for the name";
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack (2).zip");
  ASSERT_TRUE(app->info_dialog) << "the name shown changed: the click was not for it";
  EXPECT_TRUE(app->downloads.empty());

  // This row takes the shown name behind the dialog's back. The dialog's last answer is now out of
  // date, and the next click has to find that out from the rows.
  app->add_download("http://127.0.0.1:1/x", core.downloads_folder(), "pack (2).zip", "", std::nullopt, false, {}, "",
                    {});
  ASSERT_EQ(app->downloads.size(), 1u);
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_EQ(app->downloads.size(), 1u) << "the name is taken now";
  // The second question counts the row's name as taken as well as the file's, so 2 is passed over
  // and 3 is free.
  run_naming();
  EXPECT_EQ(app->info_dialog->name, "pack (3).zip");
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->info_dialog);
  ASSERT_EQ(app->downloads.size(), 2u);
  EXPECT_EQ(app->downloads.back().dest, core.downloads_folder() / "pack (3).zip");
}

TEST_F(InfoFixture, LaterQueuesTheRowAndABadChecksumIsDropped) {
  open("http://127.0.0.1:1/file.bin");
  answer(resumable_file(10, "file.bin"));
  driver.frame(ui());
  // A SHA-256 is 64 hex digits, so 63 is one short. The bad value does not block adding; the row
  // is stored with an empty checksum.
  app->info_dialog->sha256 = std::string(63, 'a');
  run_naming();
  // The leftmost secondary button is Later here, because "file.bin" is no ZIP and gets no contents
  // button to its left.
  ASSERT_TRUE(click_leftmost_secondary());
  EXPECT_FALSE(app->info_dialog);
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads.front().sha256, "");
  EXPECT_TRUE(app->downloads.front().in_queue);
  EXPECT_TRUE(app->running.empty());
}

TEST_F(InfoFixture, AFailedProbeShowsTheErrorAndCanOnlyBeCancelled) {
  app->settings.ask_info = false;  // a failure shows the dialog all the same
  open("http://127.0.0.1:1/missing.bin");
  answer(fail_key("err.http_status", {"404"}));
  settle();
  EXPECT_TRUE(info_window_shown());
  EXPECT_FALSE(app->info_dialog->note.empty());
  // With asking turned off a successful probe adds the download by itself. After a failure that
  // flag has to be down, or the dialog would confirm with nothing to download.
  EXPECT_FALSE(app->info_dialog->confirm_without_asking);
  EXPECT_FALSE(accent_button_at(palette.accent)) << "Start is disabled";
  press_key(ImGuiKey_Escape);
  EXPECT_FALSE(app->info_dialog);
  EXPECT_TRUE(app->downloads.empty());
}

TEST_F(InfoFixture, ABlankOrRelativeFolderIsRefusedWithItsReason) {
  // An empty folder, one of spaces and two relative ones must all be refused; a leading "./" does
  // not make a path absolute.
  for (const char* folder : {"", "   ", "Downloads", "./dl"}) {
    SCOPED_TRACE(std::string("folder \"") + folder + "\"");
    open("http://127.0.0.1:1/file.bin");
    answer(resumable_file(10, "file.bin"));
    driver.frame(ui());
    app->info_dialog->folder = folder;
    settle();
    EXPECT_FALSE(accent_button_at(palette.accent)) << "Start is disabled";
    EXPECT_TRUE(driver.bounds_of(im_u32(palette.err))) << "the reason is shown";
    // Putting back an absolute folder must enable Start and remove the reason, so the refusal
    // follows the field's current value.
    app->info_dialog->folder = core.downloads_folder().string();
    settle();
    EXPECT_TRUE(accent_button_at(palette.accent));
    EXPECT_FALSE(driver.bounds_of(im_u32(palette.err)));
    // The dialog is dropped without adding a row, so the next round does not open as a duplicate.
    app->info_dialog.reset();
    settle();
  }
  // Without asking, a relative folder of the settings shows the dialog instead.
  app->settings.ask_info = false;
  // The refusal has to hold for the folder from the settings too, since with no dialog there would
  // be no field in which to correct it.
  app->settings.folder = "dl";
  open("http://127.0.0.1:1/file.bin");
  answer(resumable_file(10, "file.bin"));
  settle();
  EXPECT_TRUE(info_window_shown());
  EXPECT_TRUE(app->downloads.empty());
}

TEST_F(InfoFixture, AnEmptyNameDisablesAdding) {
  open("http://127.0.0.1:1/file.bin");
  answer(resumable_file(10, "file.bin"));
  driver.frame(ui());
  // Spaces alone count as an empty name.
  app->info_dialog->name = "   ";
  settle();
  EXPECT_FALSE(accent_button_at(palette.accent));
  app->info_dialog->name = "x.bin";
  settle();
  EXPECT_TRUE(accent_button_at(palette.accent));
}

TEST_F(InfoFixture, WithoutAskingASuccessfulProbeStartsTheDownloadWithNoDialog) {
  app->settings.ask_info = false;
  // The taken name makes the free-name step visible in the result, even though no dialog ever
  // shows it.
  put_file(core.downloads_folder() / "file.bin");
  open("http://127.0.0.1:1/file.bin");
  driver.frame(ui());
  // A null window is stricter than an inactive one: it means the dialog was not drawn even once.
  EXPECT_FALSE(info_window()) << "never drawn while probing";
  answer(resumable_file(10, "file.bin"));
  driver.frame(ui());
  EXPECT_TRUE(app->downloads.empty()) << "it waits for the free name";
  run_naming();
  EXPECT_FALSE(app->info_dialog);
  EXPECT_FALSE(info_window());
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads.front().dest, core.downloads_folder() / "file (2).bin");
  EXPECT_TRUE(app->running.contains(app->downloads.front().id));
}

TEST_F(InfoFixture, CancellingWhileProbingClosesAtOnceAndTheLateAnswerIsDropped) {
  open("http://127.0.0.1:1/file.bin");
  // This handle keeps the slot usable after the dialog is gone, as a probe thread that is still
  // working would need.
  auto slot = app->info_dialog->probe;
  settle();
  press_key(ImGuiKey_Escape);
  EXPECT_FALSE(app->info_dialog);
  slot->put(resumable_file(10, "file.bin"));
  settle();
  EXPECT_TRUE(app->downloads.empty());
}

// The first round adds a row, so opening the same address again finds a duplicate before any probe
// has answered.
TEST_F(InfoFixture, TheDuplicateNoticeIsAFlagNotTheErrorText) {
  open("http://127.0.0.1:1/file.bin");
  answer(resumable_file(10, "file.bin"));
  driver.frame(ui());
  run_naming();
  ASSERT_TRUE(click_accent(palette.accent));
  open("http://127.0.0.1:1/file.bin");
  EXPECT_TRUE(app->info_dialog->duplicate);
  EXPECT_EQ(app->info_dialog->note, "") << "no error while the probe runs";
  answer(resumable_file(10, "file.bin"));
  run_naming();
  ASSERT_TRUE(click_accent(palette.accent)) << "a duplicate can still be added";
  ASSERT_EQ(app->downloads.size(), 2u);
  // Both rows ask for "file.bin", so the second must be given another free name or the two would
  // write to one file.
  EXPECT_NE(app->downloads[1].dest, app->downloads[0].dest);
}

TEST_F(InfoFixture, ZipContentsOnlyForAResumableArchiveOfKnownSizeAndItOpensTheZipWindow) {
  struct Case {
    std::optional<std::uint64_t> size;
    bool resumable;
    const char* name;
    bool offered;
  };
  // Each row that is not offered breaks one condition: size unknown, not resumable, or a name not
  // ending in ".zip". The first row shows that the case of the ending does not matter.
  const Case cases[] = {
      {1000, true, "PACK.ZIP", true},
      {1000, true, "pack.zip", true},
      {std::nullopt, true, "pack.zip", false},
      {1000, false, "pack.zip", false},
      {1000, true, "pack.zip.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open("http://127.0.0.1:1/archive");
    ProbeInfo p;
    p.size = c.size;
    p.resumable = c.resumable;
    p.name = c.name;
    answer(p);
    settle();
    // Later, and ZIP contents when offered, to its left: one box or a longer one.
    auto box = secondary_buttons();
    ASSERT_TRUE(box);
    const float width = box->second.x - box->first.x;
    auto cancel_and_later = themed_button_size(tr("add.cancel"), false).x + themed_button_size(tr("add.later"), false).x;
    // The contents button counts as present when the box is wider than Cancel, Later and Start
    // together plus 20 pixels. Measuring the translated labels keeps the limit right in whichever
    // language is active.
    EXPECT_EQ(width > cancel_and_later + themed_button_size(tr("add.start_now"), true).x + 20, c.offered) << width;
    app->info_dialog.reset();
    settle();
  }

  open("http://127.0.0.1:1/archive");
  answer(resumable_file(1000, "pack.zip"));
  settle();
  // With the contents button offered, the leftmost secondary button is that one and no longer
  // Later.
  ASSERT_TRUE(click_leftmost_secondary());
  EXPECT_FALSE(app->info_dialog);
  ASSERT_TRUE(app->zip_window) << "the ZIP window opens instead";
  EXPECT_EQ(app->zip_window->url, "http://127.0.0.1:1/archive");
  EXPECT_TRUE(app->downloads.empty()) << "nothing is added";
}

TEST_F(InfoFixture, ASecondCancelledCaptureFromTheSiteAsksInTheSameFrame) {
  for (int round = 0; round < 2; ++round) {
    open("https://cdn.example.net/v.mp4");
    // The flag is set by hand before the Escape, because only cancelled captures from the browser
    // count towards the question.
    app->info_dialog->from_browser = true;
    settle();
    press_key(ImGuiKey_Escape);
    EXPECT_FALSE(app->info_dialog);
  }
  ASSERT_EQ(app->skip_prompt, "cdn.example.net");
  ImGuiWindow* question = ImGui::FindWindowByID(ImHashStr("###yakalama_istisnasi"));
  ASSERT_TRUE(question) << "drawn in the frame of the cancel";
  settle();
  EXPECT_EQ(app->skip_prompt, "cdn.example.net") << "the one Escape answered only the information dialog";
  app->skip_prompt.reset();

  open("https://cdn.example.net/w.mp4");  // not from the browser: never counted
  settle();
  // The entry for the two earlier cancels must be gone by now as well, or it would be found here.
  EXPECT_FALSE(app->capture_cancel_counts.contains("cdn.example.net"));
}

}  // namespace
}  // namespace kvd::ui::test
