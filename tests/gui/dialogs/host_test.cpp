// The dialog host over a real core: the add-address dialog, the delete
// confirmation, the capture-exception question and the Escape key.
#include <fstream>

#include "base/files.h"
#include "gui/app/ui_actions.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/store/settings.h"

namespace kvd::ui::test {
namespace {

TEST_F(DialogFixture, EscapeCancelsOnlyTheFocusedDialog) {
  app->downloads.push_back(store::Item{});
  app->downloads.back().id = 7;
  // Both questions are put into the state directly, one about row 7 and one about a host, so that
  // two dialogs are open at once.
  app->pending_delete = app::PendingDelete{{7}, false};
  app->skip_prompt = "example.org";
  settle();  // both drawn; the question, drawn last, has the focus

  press_key(ImGuiKey_Escape);
  EXPECT_FALSE(app->skip_prompt) << "answered: keep capturing";
  // Escape means keep capturing, so the host must not have reached the list.
  EXPECT_EQ(app->settings.skip_sites, "");
  ASSERT_TRUE(app->pending_delete) << "the other dialog stays open";

  // The remaining dialog has to be drawn again without the other one before it holds the focus.
  settle();
  press_key(ImGuiKey_Escape);
  EXPECT_FALSE(app->pending_delete);
  EXPECT_EQ(app->downloads.size(), 1u) << "Escape removes nothing";
}

// A typed text and the address the information dialog should open with, so trimming shows as a
// difference between the two.
struct AddressCase {
  const char* typed;
  const char* accepted;  // nullptr: refused with the message
};

TEST_F(DialogFixture, AddAddressAcceptsOnlyValidAddressesAndOpensTheInformationDialog) {
  const AddressCase cases[] = {
      {"  https://a.b  ", "https://a.b"},      // 11 bytes once trimmed
      {"http://a.b", nullptr},                  // 10 bytes
      {"HTTPS://example.org/x", nullptr},       // the http schemes are case-sensitive
      {"FTP://example.org/x", "FTP://example.org/x"},
      {"https://exa mple.org/x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Clears what the case before left behind; an information dialog still open from an accepted
    // address would hide a wrong acceptance.
    app->info_dialog.reset();
    app->add_url = app::AddUrlState{c.typed, "", true};
    settle();
    press_key(ImGuiKey_Enter);  // the field has the focus; Enter confirms like OK
    if (c.accepted) {
      EXPECT_FALSE(app->add_url);
      ASSERT_TRUE(app->info_dialog) << "opened in the same frame";
      EXPECT_EQ(app->info_dialog->url, c.accepted);
    } else {
      ASSERT_TRUE(app->add_url);
      // A refusal keeps the dialog open with the message in it, so the text can be corrected in
      // place.
      EXPECT_EQ(app->add_url->error, "Enter a valid http / https address.");
      EXPECT_FALSE(app->info_dialog);
    }
  }
}

TEST_F(DialogFixture, AddAddressAfterARefusalTheCorrectedTextGoesThroughTheOkButton) {
  app->add_url = app::AddUrlState{"nonsense", "", true};
  settle();
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_TRUE(app->add_url);
  EXPECT_FALSE(app->add_url->error.empty());
  // Replaces the text in the state as typing would, while the message of the refusal is still
  // there.
  app->add_url->text = "https://example.org/file.bin";
  // The button was clicked a moment ago and may still show its flash; click_accent() lets that
  // fade first, as it finds the button by its resting colour.
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->add_url);
  ASSERT_TRUE(app->info_dialog);
  EXPECT_EQ(app->info_dialog->url, "https://example.org/file.bin");

  app->add_url = app::AddUrlState{"https://example.org/other", "", true};
  // The accepted address above left this dialog open; without the reset the last check would see
  // the old one.
  app->info_dialog.reset();
  settle();
  press_key(ImGuiKey_Escape);
  EXPECT_FALSE(app->add_url);
  EXPECT_FALSE(app->info_dialog) << "Escape adds nothing";
}

void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

TEST_F(DialogFixture, DeleteWithFilesRemovesTheFileAndItsPartialFilesOnly) {
  const auto dl = core.downloads_folder();
  // Nothing has to answer at these addresses: the harness holds the job threads, so the downloads
  // stay as the test sets them.
  auto a = app->add_download("http://127.0.0.1:1/a.bin", dl, "a.bin", "", std::nullopt, false, {}, "", {});
  auto b = app->add_download("http://127.0.0.1:1/b.bin", dl, "b.bin", "", std::nullopt, false, {}, "", {});
  const auto stopped = dl / "a.bin";
  const auto running = dl / "b.bin";
  ASSERT_EQ(app->find(a)->dest, stopped);
  ASSERT_EQ(app->find(b)->dest, running);
  // Six files: the finished name and its two partial files for both rows. They are made by hand,
  // since no job writes them here.
  for (const auto& d : {stopped, running})
    for (const char* suffix : {"", ".part", ".part.kvd"}) touch(path_with_suffix(d, suffix));
  // Begins with the name of a deleted file but has none of its suffixes, so a removal by prefix
  // would take it along.
  touch(dl / "a.bin.txt");
  touch(dl / "keep.bin");
  // From here on the rows differ: b has a job and a has none, which decides when their files may
  // go.
  app->start_download(b);
  ASSERT_TRUE(app->running.contains(b));

  run_ui_actions(*app, {act::Remove{{a, b}}});
  ASSERT_TRUE(app->pending_delete);
  EXPECT_FALSE(app->pending_delete->from_disk) << "the box starts unchecked";
  settle();
  // The field is set in place of a click on the box; the dialog reads it when the red button
  // confirms.
  app->pending_delete->from_disk = true;  // the box ticked
  ASSERT_TRUE(click_accent(palette.err));

  EXPECT_FALSE(app->pending_delete);
  EXPECT_TRUE(app->downloads.empty()) << "both rows leave at once";
  // The files go once the list without their rows is on the disk.
  app->tick();
  // The order matters: the flush gets the shortened list onto the disk, and the tick after it
  // removes the files. Were they removed first, a crash between the two would leave a row whose
  // file is gone.
  app->flush_saves();
  app->tick();
  for (const char* suffix : {"", ".part", ".part.kvd"}) {
    EXPECT_FALSE(std::filesystem::exists(path_with_suffix(stopped, suffix))) << suffix;
    EXPECT_TRUE(std::filesystem::exists(path_with_suffix(running, suffix))) << "the job still writes " << suffix;
  }
  EXPECT_TRUE(std::filesystem::exists(dl / "a.bin.txt"));
  EXPECT_TRUE(std::filesystem::exists(dl / "keep.bin"));

  // Just b waits here; a had no job to wait for and its files are already gone.
  ASSERT_EQ(app->pending_removals.size(), 1u);
  // Plays the part of the job's thread, which the harness holds: an empty result in the shared
  // slot tells the next tick that the job has ended.
  app->pending_removals.front().job.shares.result->put(app::JobResult{});
  app->tick();
  app->flush_saves();
  app->tick();
  for (const char* suffix : {"", ".part", ".part.kvd"})
    EXPECT_FALSE(std::filesystem::exists(path_with_suffix(running, suffix))) << "gone once the job ended " << suffix;
  EXPECT_TRUE(std::filesystem::exists(dl / "keep.bin"));
}

TEST_F(DialogFixture, DeleteWithoutTheBoxKeepsTheFile) {
  auto id = app->add_download("http://127.0.0.1:1/c.bin", core.downloads_folder(), "c.bin", "", std::nullopt, false,
                              {}, "", {});
  const auto dest = core.downloads_folder() / "c.bin";
  touch(dest);
  // A finished download, so its file is the one the user would lose by a wrong removal.
  app->find(id)->status = store::ItemStatus::Done;
  app->pending_delete = app::PendingDelete{{id}, false};
  settle();
  ASSERT_TRUE(click_accent(palette.err));
  EXPECT_TRUE(app->downloads.empty());
  EXPECT_TRUE(std::filesystem::exists(dest));
}

// ---- cancelled captures

TEST_F(DialogFixture, TheSecondCancelledCaptureFromAHostAsksAndTheAnswerIsSaved) {
  // Ends in blank lines on purpose: appending to it as it is would leave a gap in the middle of
  // the saved list.
  app->settings.skip_sites = "other.net\n\n  \n";
  // Counted as dl.example.com: the user name, the port and the path fall away and the case is
  // folded, so the third address below is the same host.
  count_cancelled_capture(*app, "https://user@Dl.Example.com:8443/a.zip");
  EXPECT_FALSE(app->skip_prompt) << "the first one only counts";
  count_cancelled_capture(*app, "https://elsewhere.org/b.zip");
  EXPECT_FALSE(app->skip_prompt) << "two hosts once each";
  count_cancelled_capture(*app, "https://dl.example.com/c.zip");
  ASSERT_EQ(app->skip_prompt, "dl.example.com");
  // The count is dropped when the question is asked, so it starts again from nothing whatever the
  // answer is.
  EXPECT_FALSE(app->capture_cancel_counts.contains("dl.example.com"));

  settle();
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->skip_prompt);
  EXPECT_EQ(app->settings.skip_sites, "other.net\ndl.example.com") << "the blank tail goes first";
  // The change is first made in memory; the flush brings it to the file that the next line reads.
  app->flush_saves();
  EXPECT_EQ(store::load_settings(core.data()).skip_sites, "other.net\ndl.example.com");
}

TEST_F(DialogFixture, KeepCapturingAsksAgainOnlyAfterTwoMoreCancellations) {
  count_cancelled_capture(*app, "https://a.org/1");
  count_cancelled_capture(*app, "https://a.org/2");
  ASSERT_TRUE(app->skip_prompt);
  settle();
  press_key(ImGuiKey_Escape);
  EXPECT_FALSE(app->skip_prompt);
  // The third cancellation is the first of a new count, since asking after the second one cleared
  // it; the fourth makes two again.
  count_cancelled_capture(*app, "https://a.org/3");
  EXPECT_FALSE(app->skip_prompt);
  count_cancelled_capture(*app, "https://a.org/4");
  EXPECT_EQ(app->skip_prompt, "a.org");
  EXPECT_EQ(app->settings.skip_sites, "");
}

TEST_F(DialogFixture, HostsTheSkipListAlreadyExcludesAreNeverCounted) {
  // Three ways to write an entry: with a leading dot, as a pattern among entries split by commas,
  // blanks and semicolons, and with blanks around it. Upper case matches too.
  const char* lists[] = {".Example.COM", "x.org, *.example.com;y.org", "\tEXAMPLE.com "};
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    app->settings.skip_sites = list;
    // Counts left from one list would make the next one ask too early.
    app->capture_cancel_counts.clear();
    // Two cancellations for the bare host and two for a subdomain: whichever of them the list does
    // not cover reaches two and asks, and its name shows how the entry was read.
    count_cancelled_capture(*app, "https://example.com/a");
    count_cancelled_capture(*app, "https://example.com/b");
    count_cancelled_capture(*app, "https://dl.example.com/a");
    count_cancelled_capture(*app, "https://dl.example.com/b");
    bool wildcard = std::string_view(list).find('*') != std::string_view::npos;
    if (wildcard) {
      EXPECT_EQ(app->skip_prompt, "example.com") << "the pattern needs a subdomain";
    } else {
      EXPECT_EQ(app->skip_prompt, "dl.example.com") << "only the host itself is excluded";
    }
    // The next list must start with no question open, or its check could pass on this answer.
    app->skip_prompt.reset();
  }
}

TEST_F(DialogFixture, StopCapturingWithAnEmptyListStoresJustTheHost) {
  stop_capturing(*app, "a.org");
  // No line break in front, as there is no earlier entry to part it from.
  EXPECT_EQ(app->settings.skip_sites, "a.org");
}

}  // namespace
}  // namespace kvd::ui::test
