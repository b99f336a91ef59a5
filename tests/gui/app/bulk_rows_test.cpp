// The batch window's rows from its pattern and list fields.
#include <gtest/gtest.h>

#include "gui/app/window_states.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {
namespace {

// Sets the text fields of a BulkState, calls the update function for its mode and compares the
// rows and the message that result. One state serves a whole test, so an update has to replace
// what the previous one left: after a bad pattern no earlier rows may remain.
TEST(BulkRows, PatternModeGivesRowsOrOneMessage) {
  set_language("en");
  BulkState s = BulkState::make(BulkMode::Pattern);
  // The leading zero sets the width, so 08 to 10 gives 08, 09 and 10.
  s.pattern = "https://h/img[08-10].jpg";
  update_pattern_rows(s);
  EXPECT_EQ(s.rows, (std::vector<LinkRow>{{"https://h/img08.jpg", true}, {"https://h/img09.jpg", true},
                                          {"https://h/img10.jpg", true}}));
  EXPECT_EQ(s.error, "");
  s.pattern = "https://h/[5-1]";
  update_pattern_rows(s);
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(s.error, "aralik ters");
  for (const char* bad : {"", "h/[1-3].jpg", "https://h/a b[1-2]"}) {
    s.pattern = bad;
    update_pattern_rows(s);
    EXPECT_TRUE(s.rows.empty()) << bad;
    EXPECT_EQ(s.error, "Enter a valid http / https address.") << bad;
  }
}

TEST(BulkRows, ListModeKeepsTheUsersTicks) {
  BulkState s = BulkState::make(BulkMode::List);
  s.list = "https://h/a.zip\nhttps://h/b.zip https://h/c.zip";
  update_list_rows(s);
  ASSERT_EQ(s.rows.size(), 3u);
  // The next update rebuilds the rows, and this one must stay unticked.
  s.rows[1].selected = false;
  s.list += " https://h/d.zip";
  update_list_rows(s);
  EXPECT_EQ(s.rows, (std::vector<LinkRow>{{"https://h/a.zip", true}, {"https://h/b.zip", false},
                                          {"https://h/c.zip", true}, {"https://h/d.zip", true}}));
  // Dropping b.zip from the list also forgets its cleared tick.
  s.list = "https://h/a.zip";
  update_list_rows(s);
  s.list = "https://h/a.zip https://h/b.zip";
  update_list_rows(s);
  EXPECT_EQ(s.rows[1], (LinkRow{"https://h/b.zip", true})) << "typed again, it comes back ticked";
  s.list = "no addresses here";
  update_list_rows(s);
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(s.error, "");
}

}  // namespace
}  // namespace kvd::app
