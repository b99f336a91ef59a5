#include "gui/winsys/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "gui/harness/silent_clipboard.h"
#include "gui/harness/xvfb.h"
#include "gui/winsys/clipboard_watch.h"
#include "support/files.h"
#include "support/process.h"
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
    EXPECT_EQ(watch->last_change().text, text);
  }
  EXPECT_EQ(watch->sequence(), want);
}

// However the owner offers it, the text arrives whole with its change; asked for
// again it is the same, with a watch or without one.
TEST(ClipboardWatch, EachChangeBringsItsTextWhole) {
  auto x = test::Xvfb::start();
  ASSERT_TRUE(x);
  test::TempDir dir("clipboard-texts");
  auto watch = ClipboardWatch::start({});
  ASSERT_TRUE(watch);
  // Past xclip's step size (a quarter of the largest request), so it is sent in
  // steps; numbered lines show a step lost, doubled or out of order.
  std::string large;
  for (int line = 0; large.size() < (std::size_t{5} << 20); ++line) large += "satır " + std::to_string(line) + "\n";
  large += "son";
  struct Case {
    const char* what;
    std::string copied, target, want;
  };
  const Case cases[] = {
      {"UTF-8", "https://h.example/çağ/ü.zip", "", "https://h.example/çağ/ü.zip"},
      {"Latin-1 only", "caf\xE9 \xFC", "STRING", "caf\xC3\xA9 \xC3\xBC"},
      {"large, sent in steps", large, "", large},
  };
  std::uint32_t want = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Waited for through the watch alone: xclip serves one reader at a time in steps.
    test::write_file(dir / "clip.txt", c.copied);
    std::vector<std::string> xclip{"xclip", "-selection", "clipboard", "-i", (dir / "clip.txt").string()};
    if (!c.target.empty()) xclip.insert(xclip.end(), {"-t", c.target});
    ASSERT_EQ(test::run_program(xclip), 0);
    ++want;
    ASSERT_TRUE(test::eventually([&] { return watch->sequence() == want; }, std::chrono::seconds(30)));
    const auto change = watch->last_change();
    EXPECT_EQ(change.sequence, want);
    EXPECT_TRUE(change.text == c.want) << (change.text ? change.text->size() : 0) << " bytes";
    EXPECT_TRUE(watch->read() == c.want);
    EXPECT_TRUE(read_clipboard_text() == c.want);
  }
}

// An owner that takes the clipboard and never answers: its change comes without
// text, reads asked for meanwhile end without one, and the next owner's text
// comes as usual.
TEST(ClipboardWatch, AnOwnerThatNeverAnswersHoldsNoReaderLong) {
  using namespace std::chrono_literals;
  auto x = test::Xvfb::start();
  ASSERT_TRUE(x);
  test::TempDir dir("clipboard-silent");
  auto watch = ClipboardWatch::start({});
  ASSERT_TRUE(watch);
  auto silent = test::SilentClipboardOwner::take();
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->asked());
  ASSERT_TRUE(test::eventually([&] { return watch->sequence() == 1; }, 30s));
  EXPECT_FALSE(watch->last_change().text);

  auto from_watch = std::async(std::launch::async, [&] { return watch->read(); });
  auto without_watch = std::async(std::launch::async, [] { return read_clipboard_text(); });
  ASSERT_EQ(from_watch.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(without_watch.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(from_watch.get());
  EXPECT_FALSE(without_watch.get());

  ASSERT_TRUE(test::copy_with_xclip(dir.path(), "https://h.example/after.zip"));
  ASSERT_TRUE(test::eventually([&] { return watch->sequence() == 2; }, 30s));
  EXPECT_EQ(watch->last_change().text, "https://h.example/after.zip");
  EXPECT_EQ(watch->read(), "https://h.example/after.zip");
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
