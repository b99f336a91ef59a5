// The ZIP window's rows without a screen: the listing taken over once, the search,
// the selection and its count, and the entries added as downloads.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "gui/app/fakes.h"
#include "gui/zip_ui/zip_rows.h"

namespace kvd::ui {
namespace {

using app::ZipWindowState;

// The tests drive a ZipWindowState by hand through the steps the window takes: a listing is
// published in pending, take_zip_listing turns it into rows, the search picks which are shown, the
// selection keeps a count and a byte total, and add_zip_entries makes downloads of the chosen
// rows. The listing must be put before it is taken, otherwise the state goes on loading. By
// default an entry made here can be selected: method 8 with no flags set raises no problem.
store::Entry entry(std::string name, std::uint64_t size = 10, std::uint16_t method = 8, std::uint16_t flags = 0) {
  store::Entry e;
  e.name = std::move(name);
  e.size = size;
  e.comp_size = size / 2;
  e.method = method;
  e.flags = flags;
  return e;
}

// Nothing is fetched from the address: the entries are put into pending directly and taken at
// once, so the state comes back with its rows filled.
ZipWindowState listed(std::vector<store::Entry> entries) {
  ZipWindowState s;
  s.url = "http://127.0.0.1:1/pack.zip";
  s.folder = "/tmp";
  s.pending = std::make_shared<app::ZipListing>();
  s.pending->put(std::move(entries));
  take_zip_listing(s);
  return s;
}

// shown_zip_rows gives positions in s.rows, not rows, so each name is looked up there. It also
// runs the search if the text has changed.
std::vector<std::string> shown_names(ZipWindowState& s) {
  std::vector<std::string> out;
  for (auto i : shown_zip_rows(s)) out.push_back(s.rows[i].entry.name);
  return out;
}

struct ZipRows : ::testing::Test {
  app::test::AppHarness core;
  void SetUp() override { core.start(); }
};

TEST_F(ZipRows, TheListingIsTakenOnceWithoutFolderEntries) {
  ZipWindowState s;
  s.pending = std::make_shared<app::ZipListing>();
  take_zip_listing(s);  // nothing published yet: still loading
  EXPECT_TRUE(s.pending);

  // "docs/" ends in a slash and is dropped, which leaves three of the four entries and puts
  // docs/a.txt at position 0.
  s.pending->put(std::vector<store::Entry>{entry("docs/"), entry("docs/a.txt"), entry("b.bin"), entry("Dir/ÄBC.TXT")});
  take_zip_listing(s);
  EXPECT_FALSE(s.pending);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].entry.name, "docs/a.txt");
  // The search text is lowered beyond ASCII too: Ä becomes ä.
  EXPECT_EQ(s.rows[2].lower, "dir/äbc.txt");
  for (const auto& r : s.rows) EXPECT_FALSE(r.selected);
  EXPECT_EQ(zip_count_text(s), "3 files, 0 selected (0 B)");

  ZipWindowState failed;
  failed.pending = std::make_shared<app::ZipListing>();
  // A published string is the failure outcome: it ends the loading just as a list does, but leaves
  // no rows.
  failed.pending->put(std::string("Could not read the ZIP contents (dizin boyutu)"));
  take_zip_listing(failed);
  EXPECT_FALSE(failed.pending);
  EXPECT_EQ(failed.error, "Could not read the ZIP contents (dizin boyutu)");
  EXPECT_TRUE(failed.rows.empty());
}

TEST_F(ZipRows, TheSearchIsTrimmedAndIgnoresCase) {
  auto s = listed({entry("dir/abc.txt"), entry("Dir/ÄBC.TXT"), entry("other.bin")});
  struct Case {
    std::string find;
    std::vector<std::string> names;
  } cases[] = {
      {"", {"dir/abc.txt", "Dir/ÄBC.TXT", "other.bin"}},
      {"  ABC \t", {"dir/abc.txt"}},
      {"äbc", {"Dir/ÄBC.TXT"}},
      {"DIR/", {"dir/abc.txt", "Dir/ÄBC.TXT"}},
      {"nothing", {}},
  };
  // One state serves all the cases, so each new text must also replace the result before it. "
  // ABC \t" becomes "abc", which is not in "dir/äbc.txt" because ä is a different letter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.find);
    s.find = c.find;
    EXPECT_EQ(shown_names(s), c.names);
  }
}

TEST_F(ZipRows, TheSearchRunsOnlyWhenItsTextOrTheRowsChange) {
  auto s = listed({entry("a.txt"), entry("b.txt")});
  s.find = "a";
  EXPECT_EQ(shown_names(s), std::vector<std::string>{"a.txt"});
  // Frames with the same text reuse the result; a changed row would show otherwise.
  s.rows[1].lower = "a-changed";
  EXPECT_EQ(shown_names(s), std::vector<std::string>{"a.txt"});
  // Trimmed it is still "a", but the typed text differs, so the search runs again and now finds
  // the changed row.
  s.find = "a ";
  EXPECT_EQ(shown_names(s), (std::vector<std::string>{"a.txt", "b.txt"}));
  // A new listing searches its own rows.
  s.pending = std::make_shared<app::ZipListing>();
  // The text stays "a " here, so a result kept by text alone would still point at the old rows.
  s.pending->put(std::vector<store::Entry>{entry("xa.bin")});
  take_zip_listing(s);
  EXPECT_EQ(shown_names(s), std::vector<std::string>{"xa.bin"});
}

TEST_F(ZipRows, AllAndNoneActOnTheShownRowsThatCanBeTaken) {
  // Positions 2 and 3 cannot be taken: one has the encryption flag, the other method 12.
  auto s = listed({entry("keep/early.bin", 100), entry("sel/a.txt", 1024), entry("sel/locked.txt", 5, 8, 1),
                   entry("sel/odd.txt", 5, 12), entry("sel/b.txt", 512)});
  // Row 0 does not match the search set next, so it is selected but hidden.
  set_zip_row_selected(s, 0, true);
  s.find = "SEL";
  // Rows 1 to 4 are shown; 1 and 4 get the check, 2 and 3 are passed over.
  select_shown_zip_rows(s, true);
  std::vector<bool> selected;
  for (const auto& r : s.rows) selected.push_back(r.selected);
  EXPECT_EQ(selected, (std::vector<bool>{true, true, false, false, true}));
  // Hidden rows selected earlier count too.
  EXPECT_EQ(zip_count_text(s), "5 files, 3 selected (1.60 KB)");

  // A row with a problem takes no check either.
  set_zip_row_selected(s, 2, true);
  EXPECT_FALSE(s.rows[2].selected);

  // Clearing also keeps to the shown rows, so the hidden row 0 remains with its 100 bytes.
  select_shown_zip_rows(s, false);
  EXPECT_TRUE(s.rows[0].selected);
  EXPECT_EQ(zip_count_text(s), "5 files, 1 selected (100 B)");
}

TEST_F(ZipRows, TheSelectedSizeSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto s = listed({entry("a", kMax - 1), entry("b", kMax - 1), entry("c", 3)});
  set_zip_row_selected(s, 0, true);
  set_zip_row_selected(s, 1, true);
  // The plain sum of the two would wrap round to kMax - 2 - 1 and look like a valid size.
  EXPECT_EQ(s.selected_bytes, kMax);
  // Taking b's size off the capped total would leave 1. The true rest is a's kMax - 1, so the
  // total cannot simply be counted down once it has hit the limit.
  set_zip_row_selected(s, 1, false);
  EXPECT_EQ(s.selected_bytes, kMax - 1);
  set_zip_row_selected(s, 0, false);
  set_zip_row_selected(s, 2, true);
  EXPECT_EQ(s.selected_bytes, 3u);
}

TEST_F(ZipRows, EntryProblems) {
  struct Case {
    std::uint16_t method, flags;
    std::string text;
  } cases[] = {
      {0, 0, ""},
      {8, 0, ""},
      {8, 1, "Encrypted ZIP entries cannot be extracted"},
      {0, 9, "Encrypted ZIP entries cannot be extracted"},
      {12, 0, "This compression method is not supported (method 12)"},
      {14, 8, "This compression method is not supported (method 14)"},
  };
  // Flags 9 are 8 + 1, and the lowest bit means encrypted, whatever the method. Flag 8 alone does
  // not, so {14, 8} is refused for its method.
  for (const auto& c : cases) {
    auto problem = zip_entry_problem(entry("x", 1, c.method, c.flags));
    // An entry without a problem is compared as an empty text.
    EXPECT_EQ(problem ? problem->fmt() : "", c.text) << c.method << "/" << c.flags;
  }
}

TEST_F(ZipRows, EntryFileNames) {
  struct Case {
    std::string entry, name;
  } cases[] = {
      {"docs/guide/readme.txt", "readme.txt"},
      {"b.bin", "b.bin"},
      {"win\\style\\path.txt", "path.txt"},
      {"folder/inner/", "inner"},
      {"a/b:c?.txt", "b_c_.txt"},
  };
  // The last part counts after either kind of slash, and a slash at the very end is ignored.
  // Characters such as : and ? become _.
  for (const auto& c : cases) EXPECT_EQ(app::zip_entry_file_name(c.entry), c.name) << c.entry;
}

TEST_F(ZipRows, TheChosenEntriesBecomeDownloadsOfTheShownQueue) {
  app::App& a = *core.app;
  auto s = listed({entry("docs/a.txt", 11), entry("b.bin", 22), entry("other/a.txt", 33)});
  // The blanks around the folder must be trimmed, or the targets below would not match.
  s.folder = "  " + core.downloads_folder().string() + " ";
  s.headers = {{"Cookie", "k=v"}};
  // Rows 0 and 2 share the last name a.txt, so their targets would collide; b.bin stays out.
  set_zip_row_selected(s, 0, true);
  set_zip_row_selected(s, 2, true);
  a.list_filter = {app::ListFilter::Kind::Queue, 3};

  EXPECT_TRUE(add_zip_entries(a, s));
  ASSERT_EQ(a.downloads.size(), 2u);
  EXPECT_EQ(a.running_queues, (std::set<std::uint32_t>{3})) << "the shown queue starts";
  const auto& first = a.downloads[0];
  const auto& second = a.downloads[1];
  EXPECT_EQ(first.dest, core.downloads_folder() / "a.txt");
  EXPECT_NE(second.dest, first.dest);  // the same last name, told apart
  EXPECT_EQ(second.dest.parent_path(), core.downloads_folder());
  EXPECT_EQ(first.desc, "ZIP: docs/a.txt");
  EXPECT_EQ(second.desc, "ZIP: other/a.txt");
  for (const auto& item : a.downloads) {
    // Each row downloads from the archive's address; zip_entry tells which file inside it is
    // meant.
    EXPECT_EQ(item.url, s.url);
    EXPECT_FALSE(item.resumable);
    EXPECT_EQ(item.queue, 3u);
    EXPECT_TRUE(item.in_queue);
    EXPECT_NE(item.status, store::ItemStatus::Downloading);
    EXPECT_EQ(item.headers, s.headers);
  }
  EXPECT_EQ(first.size, 11u);
  EXPECT_EQ(first.zip_entry, s.rows[0].entry);
  EXPECT_EQ(second.zip_entry, s.rows[2].entry);
  // The row added last is the one selected in the list.
  EXPECT_EQ(a.selection, std::vector<std::uint64_t>{second.id});
  EXPECT_TRUE(core.threads.bodies.empty());  // nothing started: the tick starts the queue's rows
  // On the disk after the next tick, whole, with their entries.
  a.tick();
  a.flush_saves();
  const auto saved = store::load_downloads(core.data());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].zip_entry, s.rows[0].entry);
  EXPECT_EQ(saved[1].zip_entry, s.rows[2].entry);
  EXPECT_EQ(saved[0].size, 11u);
  EXPECT_FALSE(saved[0].resumable);

  // Nothing selected: nothing added, the shown queue all the same.
  a.list_filter = {};
  a.running_queues.clear();
  set_zip_row_selected(s, 0, false);
  set_zip_row_selected(s, 2, false);
  // True means the request was carried out, not that rows were added. With the default filter the
  // queue started is 0.
  EXPECT_TRUE(add_zip_entries(a, s));
  EXPECT_EQ(a.downloads.size(), 2u);
  EXPECT_EQ(a.running_queues, (std::set<std::uint32_t>{0}));

  // A folder that is no full path adds nothing and starts nothing, never a row in the
  // working directory.
  a.running_queues.clear();
  set_zip_row_selected(s, 0, true);
  // Row 0 is selected, so the folder alone is the reason for each refusal.
  for (const char* folder : {"", "dl", "./dl"}) {
    s.folder = folder;
    EXPECT_FALSE(add_zip_entries(a, s));
    EXPECT_EQ(a.downloads.size(), 2u) << folder;
    EXPECT_TRUE(a.running_queues.empty());
  }
}

}  // namespace
}  // namespace kvd::ui
