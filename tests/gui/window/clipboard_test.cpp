// The window's clipboard: its own copy taken from it without asking the X server's
// owner, until another program copies; text fields copy and paste through it.
#include <imgui.h>

#include "support/files.h"
#include "support/process.h"
#include "window_fixture.h"

namespace kvd {
namespace {

struct WindowClipboard : test::WindowFixture {
  void SetUp() override { open(200, 120); }
};

TEST_F(WindowClipboard, ItsOwnCopyLastsUntilAnotherProgramCopies) {
  EXPECT_FALSE(window->own_clipboard_text());
  window->set_clipboard_text("https://h.example/own.zip");
  EXPECT_EQ(window->own_clipboard_text(), "https://h.example/own.zip");
  ImGui::SetClipboardText("from a field");  // a text field's copy
  EXPECT_EQ(window->own_clipboard_text(), "from a field");
  window->set_clipboard_reader([] { return std::optional<std::string>("read for a paste"); });
  EXPECT_STREQ(ImGui::GetClipboardText(), "read for a paste");

  test::TempDir dir("window-clipboard");
  test::write_file(dir / "clip.txt", "theirs");
  ASSERT_EQ(test::run_program({"xclip", "-selection", "clipboard", "-i", (dir / "clip.txt").string()}), 0);
  EXPECT_TRUE(test::eventually([&] { return !window->own_clipboard_text(); }));
  // Without a reader a field pastes only the window's own copy, which is gone:
  // never the owner's text through a read that could wait for it without limit.
  window->set_clipboard_reader({});
  EXPECT_STREQ(ImGui::GetClipboardText(), "");
}

}  // namespace
}  // namespace kvd
