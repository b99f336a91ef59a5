/*
 * Checks the table of toolbar actions, the cleaning of a stored id list and the editing of that
 * list while its window is open. "|" stands for a separator: it is valid in a list but is not an
 * action. ToolbarEdit works in pairs of begin and end, one pair per frame, and end reports whether
 * the stored list changed.
 */
#include "gui/widgets/toolbar_items.h"

#include <gtest/gtest.h>

#include "gui/store/settings.h"

namespace kvd {
namespace {

using List = std::vector<std::string>;

TEST(ToolbarItems, LookUpIsExact) {
  EXPECT_EQ(toolbar_actions().size(), 15u);
  ASSERT_TRUE(toolbar_action("limiter"));
  EXPECT_EQ(toolbar_action("limiter")->icon, IconKind::gauge);
  EXPECT_EQ(toolbar_action("grabber")->icon, IconKind::globe);
  EXPECT_FALSE(toolbar_action("Add"));
  EXPECT_FALSE(toolbar_action("|"));
  EXPECT_FALSE(toolbar_action(""));
  for (const auto& id : store::default_toolbar())
    EXPECT_TRUE(id == "|" || toolbar_action(id)) << id;
}

TEST(ToolbarItems, NormalisationCleansAStoredList) {
  struct Case {
    List in, out;
  };
  // Unknown and repeated ids go first, then separators at the ends or next to each other. In
  // {"add", "y", "stop", "|", "x"} the loss of "x" leaves the separator last, so it goes too.
  const Case cases[] = {
      {{}, {}},
      {{"|", "|"}, {}},
      {{"x", "|", "nope"}, {}},
      {{"|", "|", "add", "|", "|", "stop", "|"}, {"add", "|", "stop"}},
      {{"add", "add", "x", "stop"}, {"add", "stop"}},
      {{"add", "|", "x", "|", "stop"}, {"add", "|", "stop"}},  // dropped ids leave no double gap
      {{"add", "y", "stop", "|", "x"}, {"add", "stop"}},
      {{"ADD", "add"}, {"add"}},
  };
  for (const auto& c : cases) {
    List in = c.in;
    EXPECT_EQ(normalize_toolbar(in), c.out);
    EXPECT_EQ(in, c.in) << "the input stays";
  }
  List def = store::default_toolbar();
  EXPECT_EQ(normalize_toolbar(def), def);
}

TEST(ToolbarItems, AnAppendedSeparatorStaysWhileTheWindowIsOpen) {
  List stored = {"add", "stop"};
  ToolbarEdit edit;
  // A reference to the list held by edit: what is pushed here is what end() cleans and compares.
  List& working = edit.begin(stored);
  working.push_back("|");
  EXPECT_FALSE(edit.end(stored)) << "a trailing gap changes nothing stored";
  EXPECT_EQ(stored, (List{"add", "stop"}));

  List& next = edit.begin(stored);
  EXPECT_EQ(next, (List{"add", "stop", "|"})) << "the next frame still shows it";
  // The separator now has an action on both sides, so it is stored together with the new id.
  next.push_back("resume");
  EXPECT_TRUE(edit.end(stored));
  EXPECT_EQ(stored, (List{"add", "stop", "|", "resume"}));

  // A list changed elsewhere (a reset) wins over the held one.
  stored = store::default_toolbar();
  EXPECT_EQ(edit.begin(stored), stored);
  EXPECT_FALSE(edit.end(stored));
  edit.close();
  EXPECT_EQ(edit.begin(stored), stored);
}

}  // namespace
}  // namespace kvd
