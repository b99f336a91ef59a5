// Every Options page in every built-in language at the window's default size:
// nothing is wider than the page, so nothing is cut at its right edge.
#include <memory>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/options_fixture.h"
#include "gui/theme/theme_file.h"

namespace kvd::ui::test {
namespace {

// The windows among `page` and those inside it whose widest item reaches past
// what the window shows, with how far.
std::string overflowing(ImGuiWindow* page) {
  std::string out;
  for (ImGuiWindow* w : GImGui->Windows) {
    // A multi-line field (a child that ImGui begins unmovable) scrolls its own text sideways.
    if (!w->Active || (w->Flags & ImGuiWindowFlags_NoMove)) continue;
    bool inside = false;
    for (ImGuiWindow* p = w; p && !inside; p = p->ParentWindow) inside = p == page;
    // ImGui rounds a text's width up to the next point.
    const float past = w->DC.CursorMaxPos.x - w->InnerClipRect.Max.x;
    if (inside && past > 1.0f) out += std::string(w->Name) + " by " + std::to_string(past) + "; ";
  }
  return out;
}

struct Fitting : OptionsFixture {
  void TearDown() override { set_language("en"); }
};

TEST_F(Fitting, EveryPageInEveryLanguageFitsTheDefaultWindow) {
  // A main window of the usual size, and one of the least size (900 x 520), in
  // which the Options window opens smaller.
  for (const ImVec2 display : {ImVec2(1400, 900), ImVec2(900, 520)}) {
    const float width = std::min(940.0f, display.x - 20);
    for (const auto& language : builtin_locales()) {
      const std::string code(language.code);
      set_language(code);
      // The fonts the program starts with in this language, and a fresh window at its default size.
      kvd::test::FrameDriver shown(display, true, code);
      apply_theme(load_theme_list(), "marlune-lacivert");  // the program's style in this context
      for (int page = 0; page < kOptionsPageCount; ++page) {
        app->options_page = static_cast<std::uint8_t>(page);
        shown.frames(3, ui());
        ImGuiWindow* options = window();
        ASSERT_TRUE(options);
        ASSERT_NEAR(options->Size.x, width, 0.5f) << "the default size";
        EXPECT_LE(options->Pos.y + options->Size.y, display.y) << "the bottom bar in view";
        ImGuiWindow* pages = child("##pages");
        ASSERT_TRUE(pages);
        EXPECT_EQ(overflowing(pages), "") << code << " page " << page << " at " << width;
        ImGuiWindow* list = child("##page_list");
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->ScrollbarY || list->DC.CursorMaxPos.y <= list->InnerClipRect.Max.y + 1)
            << "pages of the list out of reach at " << width;
      }
    }
  }
}

}  // namespace
}  // namespace kvd::ui::test
