#include "gui/winsys/clipboard.h"

#include <gtest/gtest.h>

namespace kvd::winsys {
namespace {

TEST(ClipboardCut, EndsAtTheFirstNulAndAtTheUnitLimit) {
  using namespace std::string_literals;
  EXPECT_EQ(clipboard_cut("before\0after"s), "before");
  EXPECT_EQ(clipboard_cut(std::string(70000, 'a')), std::string(65536, 'a'));
  EXPECT_EQ(clipboard_cut("abc", 2), "ab");
  // U+1F600 takes two units: not split, and not let in past the limit.
  EXPECT_EQ(clipboard_cut("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(clipboard_cut("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(clipboard_cut("\xC3\xA7\xFFx", 10), "\xC3\xA7\xEF\xBF\xBDx");
  EXPECT_EQ(clipboard_cut(""), "");
}

}  // namespace
}  // namespace kvd::winsys
