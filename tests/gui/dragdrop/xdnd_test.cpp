// Drops onto a real window under Xvfb, sent by a small XDND source of ours.
#include "gui/dragdrop/drop_target.h"

#include <gtest/gtest.h>

#include <atomic>

#include "gui/dragdrop/xdnd.h"
#include "gui/harness/xvfb.h"
#include "gui/window/window.h"
#include "support/files.h"
#include "xdnd_source.h"

// Declared by hand because the test needs just this one GLFW call: it turns the window handle into
// the X11 window id that the drag source sends to.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace kvd::dragdrop {
namespace {

using app::DroppedFiles;
using app::DroppedItem;
using app::DroppedText;
using kvd::test::Offer;
using kvd::test::XdndSource;

// Puts a zero byte after each character, so "ab" becomes 61 00 62 00. That is right for ASCII
// alone; a byte from 0x80 up would need a real conversion.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += c, out += '\0';
  return out;
}

TEST(DroppedBytes, UriListsOfLocalFilesAreFilesAnythingElseIsText) {
  using Kind = OfferedType::Kind;
  // Both entries name local files, one with no host and one with localhost, so the answer is a
  // list of paths with %20 decoded to a space.
  EXPECT_EQ(item_from_bytes(Kind::UriList, "file:///a%20b/c.txt\r\nfile://localhost/d.lst\r\n"),
            DroppedItem(DroppedFiles{{"/a b/c.txt", "/d.lst"}}));
  EXPECT_EQ(item_from_bytes(Kind::UriList, "# from a browser\r\nhttps://h/x.zip\r\nfile:///e.txt\r\n"),
            DroppedItem(DroppedText{"https://h/x.zip\n"}));
  // A file address with a foreign host is no path on this machine, so it stays as text.
  EXPECT_EQ(item_from_bytes(Kind::UriList, "file://elsewhere.example/f.txt\n"),
            DroppedItem(DroppedText{"file://elsewhere.example/f.txt\n"}));
  EXPECT_EQ(item_from_bytes(Kind::UriList, "# nothing\r\n"), std::nullopt);
  std::string many;
  // 1500 entries are meant to exceed kMaxDroppedFiles. The result has exactly that many paths, so
  // a long list is cut short and not refused.
  for (int i = 0; i < 1500; ++i) many += "file:///f" + std::to_string(i) + ".txt\r\n";
  auto files = item_from_bytes(Kind::UriList, many);
  ASSERT_TRUE(files && std::holds_alternative<DroppedFiles>(*files));
  EXPECT_EQ(std::get<DroppedFiles>(*files).paths.size(), app::kMaxDroppedFiles);
  // This format carries the address on its first line and the title on the second. Only the
  // address is kept, without a line end.
  EXPECT_EQ(item_from_bytes(Kind::MozUrl, utf16le("https://h/y.zip\nTitle")), DroppedItem(DroppedText{"https://h/y.zip"}));
  EXPECT_EQ(item_from_bytes(Kind::MozUrl, utf16le(" \t\n")), std::nullopt);
  EXPECT_EQ(item_from_bytes(Kind::Latin1Text, "caf\xE9"), DroppedItem(DroppedText{"caf\xC3\xA9"}));
  // FF can't occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(item_from_bytes(Kind::Utf8Text, "a\xFF"), DroppedItem(DroppedText{"a\xEF\xBF\xBD"}));
}

// Gives each test its own X server, window, queue and drop target. The members are declared in the
// order they depend on each other, so the server is destroyed after everything that uses it.
class WindowDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = kvd::test::Xvfb::start();
    // The skip ends SetUp here and the test body isn't run, but TearDown still is; resetting the
    // null pointers does nothing.
    if (!xvfb_) GTEST_SKIP() << "no Xvfb";
    WindowOptions options;
    window_ = Window::open(options);
    ASSERT_NE(window_, nullptr);
    queue_ = std::make_shared<app::DropQueue>([this] { ++repaints_; });
    target_ = DropTarget::install(window_->handle(), queue_);
    ASSERT_NE(target_, nullptr);
    ASSERT_TRUE(target_->speaks_xdnd());
    x11_ = glfwGetX11Window(window_->handle());
  }
  void TearDown() override {
    // The target was installed on the window's handle, so it has to go while that window still
    // exists.
    target_.reset();
    window_.reset();
  }

  std::unique_ptr<kvd::test::Xvfb> xvfb_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<app::DropQueue> queue_;
  std::unique_ptr<DropTarget> target_;
  // Atomic, so the count holds even if the queue calls back from another thread than the test's.
  std::atomic<int> repaints_{0};
  unsigned long x11_ = 0;
};

TEST_F(WindowDrops, EachOfferGivesItsItemAndHoverFollowsTheDrag) {
  struct Case {
    const char* name;
    Offer offer;
    std::optional<DroppedItem> item;
    // Proves that reading stops at the first type that gives an item: the blank link costs a
    // second request, a good one doesn't.
    std::vector<std::string> asked;  // the types read, in order
  } cases[] = {
      {"browser link", {{"text/x-moz-url", utf16le("https://h/a.zip\nA page")}, {"text/plain", "other"}},
       DroppedText{"https://h/a.zip"}, {"text/x-moz-url"}},
      {"blank link falls back to text",
       {{"text/x-moz-url", utf16le("  \n")}, {"text/plain", "https://h/b.zip"}},
       DroppedText{"https://h/b.zip"}, {"text/x-moz-url", "text/plain"}},
      {"files from a file manager",
       {{"text/uri-list", "file:///tmp/a%20b.txt\r\nfile://localhost/tmp/c.lst\r\n"}, {"UTF8_STRING", "/tmp/a b.txt"}},
       DroppedFiles{{"/tmp/a b.txt", "/tmp/c.lst"}}, {"text/uri-list"}},
      {"more than three types, text among them",
       {{"image/png", "x"}, {"application/x-thing", "y"}, {"text/html", "<b>"}, {"UTF8_STRING", "\xC3\xBC https://h/d.zip"}},
       DroppedText{"\xC3\xBC https://h/d.zip"}, {"UTF8_STRING"}},
      {"nothing acceptable", {{"image/png", "x"}}, std::nullopt, {}},
  };
  // The source is new in each case, so its records start empty; the window and the queue are
  // shared, so a case must leave nothing behind for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XdndSource source;
    const bool acceptable = c.item.has_value();
    EXPECT_NE(source.receiver(x11_), x11_);  // the proxy takes the messages
    unsigned long from = 0;
    EXPECT_EQ(source.enter(x11_, c.offer, &from), acceptable);
    EXPECT_EQ(from, x11_);  // answered in the main window's name
    EXPECT_EQ(queue_->hovering(), acceptable);
    EXPECT_EQ(source.drop(), acceptable);
    EXPECT_FALSE(queue_->hovering());
    // Exactly one item here also shows that the take of the case before emptied the queue.
    std::vector<DroppedItem> got = queue_->take();
    if (acceptable) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.item);
    } else {
      EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(source.requested, c.asked);
    EXPECT_TRUE(source.missing.empty());
  }
}

TEST_F(WindowDrops, ALargeDropComesInPiecesAndArrivesWhole) {
  XdndSource source;
  source.incr_above = 64 << 10;
  std::string text;
  // The running number makes every line different, so a lost, repeated or swapped piece changes
  // the text. At 64 KiB a piece, 2 MiB needs at least 32.
  for (int i = 0; text.size() < (2u << 20); ++i) text += "https://h/" + std::to_string(i) + "/" + std::string(200, 'x') + ".zip\n";
  ASSERT_TRUE(source.enter(x11_, {{"image/png", "x"}, {"UTF8_STRING", text}}));
  EXPECT_TRUE(source.drop());
  EXPECT_GT(source.pieces_sent, 30u);
  std::vector<DroppedItem> got = queue_->take();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DroppedText>(got[0]));
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two texts of 2 MiB.
  EXPECT_TRUE(std::get<DroppedText>(got[0]).text == text) << std::get<DroppedText>(got[0]).text.size();
  EXPECT_EQ(source.requested, std::vector<std::string>{"UTF8_STRING"});
  EXPECT_TRUE(source.missing.empty());
}

// A drop larger than the bound is refused while it comes in: the source hears
// so, the rest is never asked for, and the window is told why.
TEST_F(WindowDrops, ADropOverTheBoundIsRefusedWithItsNotice) {
  XdndSource source;
  source.incr_above = 256 << 10;
  const std::string text(app::kMaxDroppedBytes + 1, 'x');
  // Both types carry the same oversized text, so a target that went on to the second one would
  // show up in the requests.
  ASSERT_TRUE(source.enter(x11_, {{"UTF8_STRING", text}, {"text/plain", text}}));
  EXPECT_FALSE(source.drop());
  EXPECT_LE(source.pieces_sent, app::kMaxDroppedBytes / source.incr_above + 1) << "the last piece is never asked for";
  EXPECT_EQ(source.requested, std::vector<std::string>{"UTF8_STRING"}) << "no other type is tried";
  // The refusal reaches the queue as an item of its own, with none of the bytes received so far.
  EXPECT_EQ(queue_->take(), std::vector<DroppedItem>{app::DroppedTooLarge{}});
  EXPECT_TRUE(source.missing.empty());
}

TEST_F(WindowDrops, ADragThatLeavesDropsNothing) {
  XdndSource source;
  ASSERT_TRUE(source.enter(x11_, {{"text/plain", "https://h/e.zip"}}));
  EXPECT_TRUE(queue_->hovering());
  // Read before the leave, so that a higher count afterwards can be put down to the hover ending.
  const int before = repaints_.load();
  source.leave();
  // XDND has no answer to a leave message, so the test can only poll until the target has handled
  // it.
  ASSERT_TRUE(kvd::test::eventually([&] { return !queue_->hovering(); }));
  EXPECT_GT(repaints_.load(), before);
  EXPECT_TRUE(queue_->take().empty());
  EXPECT_TRUE(source.requested.empty());
}

}  // namespace
}  // namespace kvd::dragdrop
