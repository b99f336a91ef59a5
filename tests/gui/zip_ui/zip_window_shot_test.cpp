// The ZIP window on a real window under Xvfb, written to build/test-shots to be
// looked at: the address, the hint, the search row, the entries (two that cannot be
// taken), the folder and the download button.
#include <filesystem>
#include <fstream>

#include "gui/app/fakes.h"
#include "gui/harness/pixels.h"
#include "gui/png/png.h"
#include "gui/theme/system_theme.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/look.h"
#include "gui/window/window_fixture.h"
#include "gui/zip_ui/zip_rows.h"
#include "gui/zip_ui/zip_window.h"

namespace kvd::ui {
namespace {

// A ready-made listing is shown in a real window, and the third frame is kept as an image and
// searched for the button's colour. The test publishes the entries itself through pending->put, so
// the picture needs no server. The size, method and flags given here decide how a row looks and
// whether it can be taken.
store::Entry entry(std::string name, std::uint64_t size, std::uint16_t method = 8, std::uint16_t flags = 0) {
  store::Entry e;
  e.name = std::move(name);
  e.size = size;
  e.method = method;
  e.flags = flags;
  return e;
}

struct ZipWindowShot : test::WindowFixture {};

TEST_F(ZipWindowShot, TheChooserAsDrawn) {
  open(900, 640);
  const Palette palette = apply_theme(load_theme_list(), "marlune-lacivert");
  apply_look(current_look(), ImGui::GetStyle());
  app::test::AppHarness core;
  app::App& a = core.start();
  a.open_zip_window("https://downloads.example.org/releases/marlune-assets-2026.zip", {}, "/home/user/Downloads");
  // "assets/" gets no row. keys.bin carries the encryption flag and imploded.dat uses method 6, so
  // neither can be selected.
  std::vector<store::Entry> entries{entry("assets/", 0),
                                    entry("assets/readme.txt", 4210),
                                    entry("assets/images/photo-0001.jpg", 1258291),
                                    entry("assets/images/photo-0002.jpg", 1311234),
                                    entry("assets/private/keys.bin", 2048, 8, 1),
                                    entry("assets/legacy/imploded.dat", 90000, 6),
                                    entry("setup/MarluneSetup.exe", 48234496, 0),
                                    entry("docs/guide/manual.pdf", 3355443)};
  // Makes 48 entries with the 8 above, hence 47 rows without the folder; enough to need scrolling.
  for (int i = 0; i < 40; ++i) entries.push_back(entry("data/part-" + std::to_string(i) + ".csv", 1000u * (i + 1)));
  a.zip_window->pending->put(std::move(entries));
  auto ui = [&] {
    zip_window_step(a, palette);
    // The rows exist once the step has taken the listing, so the selection follows it and shows in
    // the next frame. Without the folder entry, 1 is photo-0001.jpg and 5 is MarluneSetup.exe. The
    // check for zero makes this happen once.
    if (a.zip_window && a.zip_window->selected == 0 && !a.zip_window->rows.empty()) {
      set_zip_row_selected(*a.zip_window, 1, true);
      set_zip_row_selected(*a.zip_window, 5, true);
    }
  };
  RgbaImage shot;
  window->draw_frame(ui);
  window->draw_frame(ui);
  // By now the listing has been taken and the two selected rows have been drawn.
  window->draw_frame(ui, &shot);
  ASSERT_TRUE(a.zip_window);
  EXPECT_EQ(a.zip_window->rows.size(), 47u);

  kvd::test::save_shot(shot, "zip_window.png");

  // The download button is enabled: its accent fill is on screen.
  const Color fill = accent_button_colors(palette.accent).fill;
  std::size_t filled = 0;
  // Four bytes per pixel, with alpha left out of the comparison. The match is exact, so blended
  // edges do not count and the test asks for a minimum instead of a fixed number.
  for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
    if (shot.pixels[i] == fill.r && shot.pixels[i + 1] == fill.g && shot.pixels[i + 2] == fill.b) ++filled;
  EXPECT_GT(filled, 500u);
}

}  // namespace
}  // namespace kvd::ui
