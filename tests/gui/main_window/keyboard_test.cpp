// The table's keys in whole main-window frames: they belong to the table only
// while no text field is being edited and no other window of ours has the keyboard.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>

#include "gui/main_window/frame.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

using Ids = std::vector<std::uint64_t>;

// Each test starts with two rows, of which row 1 is selected. The keys go through update(), the
// whole main-window frame, so whatever decides who owns the keyboard takes part.
struct Keyboard : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(1200, 700)};
  MainView view;

  void SetUp() override {
    CoreFixture::SetUp();
    view.palette = current_look().palette;
    rows({{1, (dir.path() / "a.bin").string()}, {2, (dir.path() / "b.bin").string()}});
    app->selection = {1};
  }
  kvd::test::FrameDriver::Ui ui() {
    return [this] { update(*app, view); };
  }
  void press(ImGuiKey key, bool ctrl = false) { press_key_in(driver, ui(), key, ctrl); }
  // Into a field of the focused window: a click on the first input frame found.
  void into_first_field() {
    // A window may already have put its own field in edit, and then no click is needed.
    if (ImGui::GetIO().WantTextInput) return;
    ImGuiWindow* focused = GImGui->NavWindow;
    ASSERT_NE(focused, nullptr);
    const ImRect r = focused->Rect();
    const ImU32 field = ImGui::GetColorU32(ImGuiCol_FrameBg);
    // Samples the last drawn frame on a 40 by 6 pixel grid, starting 30 pixels down. Other widgets
    // can share the frame colour, so a hit counts only once it makes ImGui want text; otherwise
    // the scan goes on.
    for (float y = r.Min.y + 30; y < r.Max.y; y += 6) {
      for (float x = r.Min.x + 20; x < r.Max.x; x += 40) {
        if (driver.fill_at(ImVec2(x, y)) != field) continue;
        driver.click(ImVec2(x, y), ui());
        // ImGui updates WantTextInput at the start of a frame, so the click shows there one frame
        // later.
        driver.frame(ui());
        if (ImGui::GetIO().WantTextInput) return;
      }
    }
  }
  void delete_and_select_all() {
    press(ImGuiKey_Delete);
    press(ImGuiKey_A, true);
  }
  // Delete would shrink the list or set pending_delete, depending on confirm_delete, and Ctrl+A
  // would change the selection, so a leak of either key shows here.
  bool untouched() const {
    return app->downloads.size() == 2 && !app->pending_delete && app->selection == Ids{1};
  }
};

TEST_F(Keyboard, TheTableKeysWaitWhileAnotherWindowOrAFieldHasTheKeyboard) {
  struct Case {
    const char* window;
    std::function<void(app::App&)> open, close;
  } cases[] = {
      {"queue rename", [](app::App& a) { a.queue_rename = app::QueueRename{0, "Main"}; },
       [](app::App& a) { a.queue_rename.reset(); }},
      {"re-link", [](app::App& a) { a.relink = app::RelinkState{"http://127.0.0.1:1/a.bin", "", 1}; },
       [](app::App& a) { a.relink.reset(); }},
      {"options, its folders", [](app::App& a) {
         a.options_open = true;
         // The page is chosen up front because into_first_field() only looks at what is already
         // drawn.
         a.options_page = 2;
       }, [](app::App& a) { a.options_open = false; }},
      {"batch", [](app::App& a) { a.bulk = app::BulkState{}; }, [](app::App& a) { a.bulk.reset(); }},
  };
  for (bool confirm : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.window) + (confirm ? ", asking first" : ", not asking"));
      // Runs again for every case, since the one before may have emptied the list. The driver and
      // view are members and carry over.
      SetUp();
      app->settings.confirm_delete = confirm;
      c.open(*app);
      driver.frames(3, ui());
      into_first_field();
      ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "a field of the window is being edited";
      delete_and_select_all();
      EXPECT_TRUE(untouched()) << "while typing";

      // The window keeps the keyboard with no field active either.
      ImGui::ClearActiveID();
      driver.frames(2, ui());
      ASSERT_FALSE(ImGui::GetIO().WantTextInput);
      delete_and_select_all();
      EXPECT_TRUE(untouched()) << "while the window has the keyboard";

      // Closed, the keys are the table's again.
      c.close(*app);
      driver.frames(2, ui());
      press(ImGuiKey_A, true);
      // The comparison is ordered: selecting everything gives 2 before 1, and the delete question
      // below keeps that order.
      EXPECT_EQ(app->selection, (Ids{2, 1}));
      press(ImGuiKey_Delete);
      if (confirm) {
        ASSERT_TRUE(app->pending_delete);
        EXPECT_EQ(app->pending_delete->ids, (Ids{2, 1}));
        app->pending_delete.reset();
      } else {
        EXPECT_TRUE(app->downloads.empty());
      }
    }
  }
}

}  // namespace
}  // namespace kvd::ui::test
