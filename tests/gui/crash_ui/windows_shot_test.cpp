// The consent window and the feedback window on a real window under Xvfb, written
// to build/test-shots to be looked at.
#include "gui/app/fakes.h"
#include "gui/crash/report.h"
#include "gui/crash_ui/crash_ui.h"
#include "gui/harness/pixels.h"
#include "gui/theme/system_theme.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/look.h"
#include "gui/window/window_fixture.h"

namespace kvd::ui {
namespace {

struct WindowsShot : test::WindowFixture {
  Palette palette;
  app::test::AppHarness core;
  void SetUp() override {
    // The window has to be open first: the look is written into ImGui's style, which needs a
    // current context.
    open(1100, 900);
    palette = apply_theme(load_theme_list(), "marlune-lacivert");
    apply_look(current_look(), ImGui::GetStyle());
  }
  // The accent fill of an enabled Send button is on screen.
  std::size_t accent_pixels(const RgbaImage& shot) const {
    // The colour is taken from the same function that colours the buttons, so the count follows
    // the theme.
    const Color fill = accent_button_colors(palette.accent).fill;
    std::size_t n = 0;
    // Four bytes make one pixel, and alpha is ignored. Only exact matches count, so blended edges
    // and the label do not.
    for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
      if (shot.pixels[i] == fill.r && shot.pixels[i + 1] == fill.g && shot.pixels[i + 2] == fill.b) ++n;
    return n;
  }
};

TEST_F(WindowsShot, TheConsentWindow) {
  crash::Report r = crash::Report::make("panic");
  // Quotes, angle brackets and a letter outside ASCII are in the message so that the picture shows
  // how they are drawn.
  r.message = R"(test hatası: "<yol>" <adres>)";
  r.location = "src/gui/main/program.cpp:191";
  // The report must be on disk before the start, which is when the dialog is decided.
  crash::write_report(core.data(), r);
  app::App& a = core.start();
  ASSERT_TRUE(a.show_crash_dialog);
  a.crash_note = "I was adding a playlist.";
  auto ui = [&] { crash_window_step(a, palette); };
  RgbaImage shot;
  // ImGui sizes a new window from the frame before, so two frames go by before the third is
  // captured.
  window->draw_frame(ui);
  window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  kvd::test::save_shot(shot, "crash_window.png");
  EXPECT_GT(accent_pixels(shot), 300u);
}

TEST_F(WindowsShot, TheFeedbackWindow) {
  app::App& a = core.start();
  a.open_feedback_form();
  a.feedback->message = "The queue forgets its order after a restart.";
  // The domain has no dot, which is enough to keep Send disabled; the full address set later
  // enables it.
  a.feedback->email = "ali@ornek";
  a.feedback->oneri = 8;
  a.feedback->kurulum = "hayir";
  auto ui = [&] { feedback_step(a, palette); };
  RgbaImage shot;
  for (int i = 0; i < 3; ++i) window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  kvd::test::save_shot(shot, "feedback_window.png");
  EXPECT_LT(accent_pixels(shot), 50u) << "Send is disabled while the e-mail looks wrong";
  a.feedback->email = "ali@ornek.com.tr";
  // Frames are drawn again so that the button's new state is on screen before the second picture.
  for (int i = 0; i < 3; ++i) window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  kvd::test::save_shot(shot, "feedback_window_ready.png");
  EXPECT_GT(accent_pixels(shot), 300u);
}

}  // namespace
}  // namespace kvd::ui
