#include "gui/winsys/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>

#include "gui/harness/xvfb.h"
#include "gui/winsys/clipboard_watch.h"
#include "support/files.h"
#include "support/program.h"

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

TEST(ClipboardWatch, EveryCopyIsOneChangeTheSameTextAgainToo) {
  auto x = test::Xvfb::start();
  ASSERT_TRUE(x);
  test::TempDir dir("clipboard-watch");
  ASSERT_TRUE(test::copy_with_xclip(dir.path(), "before the watch"));
  std::atomic<int> woken{0};
  auto watch = ClipboardWatch::start([&] { ++woken; });
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->sequence(), 0u);  // what was there before is no change
  const char* texts[] = {"https://h/a.zip", "https://h/a.zip", "https://h/b.zip"};
  std::uint32_t want = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(test::copy_with_xclip(dir.path(), text));
    ++want;
    // A second count for one copy would run past the next step's number.
    EXPECT_TRUE(test::eventually([&] { return watch->sequence() == want; }));
    EXPECT_TRUE(test::eventually([&] { return woken.load() >= static_cast<int>(want); }));
  }
  EXPECT_EQ(watch->sequence(), want);
}

TEST(ClipboardWatch, NothingWithoutADisplay) {
  const char* old = std::getenv("DISPLAY");
  const std::string kept = old ? old : "";
  ::setenv("DISPLAY", ":65000", 1);
  EXPECT_FALSE(ClipboardWatch::start({}));
  if (old) ::setenv("DISPLAY", kept.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kvd::winsys
