// The shared dialog window: placement, fixed width, identity apart from the title.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "gui/dialogs/dialog_frame.h"
#include "gui/harness/frames.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

TEST(DialogFrame, CentredAboveTheMiddleWithItsWidthAndKeptUnderItsId) {
  kvd::test::FrameDriver driver(ImVec2(1000, 700), true);  // the program's fonts
  std::string title = "First title";
  auto ui = [&] {
    // The same width goes to the window and to the body; the window adds the margin on both sides,
    // which gives the width checked below.
    dialog_window(title, "adres_ekle", 400).show([] {
      DialogBody body(400);
      ImGui::TextUnformatted("a long enough line of text that would wrap in a narrower window, and more");
      FooterRow row;
      row.secondary(true, "Cancel");
    });
  };
  driver.frames(3, ui);
  ImGuiWindow* first = ImGui::FindWindowByID(ImHashStr("###adres_ekle"));
  ASSERT_NE(first, nullptr);
  EXPECT_FLOAT_EQ(first->Size.x, 400 + 2 * kDialogMarginX);
  EXPECT_NEAR(first->Pos.x + first->Size.x / 2, 500, 0.5f);
  // The screen's middle is at 350 and the window's centre is 30 points above it.
  EXPECT_NEAR(first->Pos.y + first->Size.y / 2, 350 - 30, 0.5f);
  EXPECT_GT(first->Size.y, 60) << "the height follows the content";
  EXPECT_FALSE(first->ScrollbarY) << "the whole content fits";
  EXPECT_FALSE(first->ScrollbarX);

  // Another language: the same window, at the same place.
  title = "Başka başlık";
  // ImGui takes the identity from the part after "###", so a changed title must give the same
  // window object and not a second window at a new place.
  driver.frames(2, ui);
  EXPECT_EQ(ImGui::FindWindowByID(ImHashStr("###adres_ekle")), first);
  EXPECT_TRUE(first->Active);
  EXPECT_NEAR(first->Pos.y + first->Size.y / 2, 350 - 30, 0.5f);

  // Dragging the title bar moves nothing.
  ImVec2 before = first->Pos;
  ImVec2 bar(first->Pos.x + 40, first->Pos.y + first->TitleBarHeight() / 2);
  // The pointer rests on the bar for a frame before the press, so that the press lands on a window
  // already hovered.
  driver.move_mouse(bar);
  driver.frame(ui);
  driver.press();
  driver.frame(ui);
  driver.move_mouse(ImVec2(bar.x + 120, bar.y + 80));
  // A movable window would have followed the pointer by 120 and 80 points by now.
  driver.frames(2, ui);
  driver.release();
  driver.frame(ui);
  EXPECT_EQ(first->Pos.x, before.x);
  EXPECT_EQ(first->Pos.y, before.y);
}

TEST(DialogFrame, AFrameMoreOnlyWhenTheContentChanged) {
  kvd::test::FrameDriver driver(ImVec2(1000, 700), true);
  bool error = false;
  auto ui = [&] {
    dialog_window("Add", "adres_ekle", 400).show([&] {
      DialogBody body(400);
      ImGui::TextUnformatted("Address");
      if (error) ImGui::TextUnformatted("Enter a valid http / https address.");
      FooterRow row;
      row.secondary(true, "Cancel");
    });
  };
  auto asks_for_a_frame = [&] {
    // The repaint requests are shared state. Clearing them first makes the answer speak of this
    // one frame and not of an earlier one.
    repaint().clear();
    driver.frame(ui);
    return repaint().next().has_value();
  };
  // The first frames of a new window ask for more while it finds its size; they have to pass
  // before the idle check means anything.
  driver.frames(3, ui);
  EXPECT_FALSE(asks_for_a_frame()) << "an idle dialog draws nothing more";
  ImGuiWindow* w = ImGui::FindWindowByID(ImHashStr("###adres_ekle"));
  const float before = w->Size.y;
  error = true;
  // ImGui sizes a window from the content of the frame before. The new line is therefore first
  // drawn in the old height, and a second frame is needed to fit it; after that one the dialog is
  // quiet again.
  EXPECT_TRUE(asks_for_a_frame()) << "the window still has the old height";
  EXPECT_FALSE(asks_for_a_frame());
  EXPECT_GT(w->Size.y, before) << "fitted to the new line";
}

TEST(DialogFrame, CloseButtonOnlyWhenAFlagIsBound) {
  kvd::test::FrameDriver driver(ImVec2(1000, 700));
  bool open = true;
  auto ui = [&] {
    dialog_window("Plain", "plain", 300).show([] { ImGui::TextUnformatted("x"); });
    // Drawn only while the flag is set, as a caller does it: the click clears the flag through the
    // bound pointer, and the window is left out from then on.
    if (open) dialog_window("About", "hakkinda", 300).close_button(&open).show([] { ImGui::TextUnformatted("y"); });
  };
  driver.frames(3, ui);
  ImGuiWindow* plain = ImGui::FindWindowByID(ImHashStr("###plain"));
  ImGuiWindow* about = ImGui::FindWindowByID(ImHashStr("###hakkinda"));
  ASSERT_TRUE(plain && about);
  EXPECT_TRUE(plain->HasCloseButton == false);
  EXPECT_TRUE(about->HasCloseButton);
  // The close button sits at the right end of the title bar.
  ImVec2 close(about->Pos.x + about->Size.x - about->TitleBarHeight() / 2, about->Pos.y + about->TitleBarHeight() / 2);
  driver.click(close, ui);
  EXPECT_FALSE(open);
}


// Hands a freed block back to the next allocation of its size, so a new context
// lands where the last one was, as it often does on the heap.
class ReusingAllocator {
 public:
  // Keeps the functions in use before, so that the destructor can put them back for the tests that
  // follow.
  ReusingAllocator() {
    ImGui::GetAllocatorFunctions(&old_alloc_, &old_free_, &old_user_);
    ImGui::SetAllocatorFunctions(&alloc, &release, this);
  }
  ~ReusingAllocator() {
    // The contexts made under this allocator must be gone by now. A block released later would
    // reach the old function with a pointer 16 bytes into the block that malloc gave.
    ImGui::SetAllocatorFunctions(old_alloc_, old_free_, old_user_);
    for (auto& [size, blocks] : free_)
      for (void* b : blocks) std::free(static_cast<char*>(b) - kHeader);
  }

 private:
  // Room in front of a block for its size, which ImGui does not pass on release. A request of 100
  // bytes takes 116 from malloc and gets the address 16 bytes in; 16 also keeps the usual
  // alignment of malloc.
  static constexpr size_t kHeader = 16;
  static void* alloc(size_t size, void* self) {
    // One list for each exact size, and the block freed last is handed out first. The map itself
    // allocates through the standard library, so it does not call back into this function.
    auto& blocks = static_cast<ReusingAllocator*>(self)->free_[size];
    if (!blocks.empty()) {
      void* b = blocks.back();
      blocks.pop_back();
      return b;
    }
    char* raw = static_cast<char*>(std::malloc(size + kHeader));
    *reinterpret_cast<size_t*>(raw) = size;
    return raw + kHeader;
  }
  static void release(void* p, void* self) {
    if (!p) return;
    // Reads the size back from the header and files the block under it. Nothing returns to the
    // heap before the destructor, so the address stays free for the next context.
    const size_t size = *reinterpret_cast<size_t*>(static_cast<char*>(p) - kHeader);
    static_cast<ReusingAllocator*>(self)->free_[size].push_back(p);
  }
  ImGuiMemAllocFunc old_alloc_ = nullptr;
  ImGuiMemFreeFunc old_free_ = nullptr;
  void* old_user_ = nullptr;
  std::map<size_t, std::vector<void*>> free_;
};

TEST(DialogFrame, EscapeAnsweredInOneContextIsNotLostInTheNextAtTheSameAddress) {
  // Declared outside the loop, so it outlives the drivers of both rounds and carries the blocks of
  // the first over to the second.
  ReusingAllocator reuse;
  ImGuiContext* first_at = nullptr;
  for (int round = 0; round < 2; ++round) {
    kvd::test::FrameDriver driver(ImVec2(800, 600));
    if (round == 0) first_at = driver.context();
    // Guards the test's own premise: with a different address the rest would pass without testing
    // anything. The old pointer is compared and never followed.
    ASSERT_EQ(driver.context(), first_at) << "the second context takes the freed one's place";
    int answered = 0;
    auto ui = [&] {
      dialog_window("Ask", "ask", 300).show([&] {
        ImGui::TextUnformatted("x");
        // Both rounds draw the same number of frames before Escape. An answer remembered by
        // context address and frame number would match in the second round and swallow the key,
        // leaving the count at 0.
        if (escape_in_focused_dialog()) ++answered;
      });
    };
    driver.frames(3, ui);
    driver.key(ImGuiKey_Escape, true);
    driver.frame(ui);
    driver.key(ImGuiKey_Escape, false);
    driver.frame(ui);
    EXPECT_EQ(answered, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace kvd::ui
