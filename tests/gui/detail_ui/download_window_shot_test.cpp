// A download's window in a real window on a private X server, while the
// download runs from nginx: the bar, the segment map and the speed graph drawn
// from the live job, sampled in the picture (build/test-shots/download_window.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gui/app/fakes.h"
#include "gui/detail_ui/download_window.h"
#include "gui/harness/pixels.h"
#include "gui/harness/xvfb.h"
#include "gui/png/png.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/look.h"
#include "gui/window/window.h"
#include "support/files.h"
#include "support/nginx.h"

namespace kvd::ui::test {
namespace {

using namespace std::chrono_literals;

constexpr int kSide = 720;
const ImVec2 kAt(40, 40), kSize(620, 600);

using kvd::test::near;
using kvd::test::pixel;

TEST(DownloadWindowShot, ARunningDownloadFromNginx) {
  auto x = kvd::test::Xvfb::start(kSide + 64, kSide + 64);
  ASSERT_TRUE(x) << "Xvfb did not start";
  std::string error;
  auto window = Window::open({.width = kSide, .height = kSide, .title = "download window"}, &error);
  ASSERT_TRUE(window) << error;
  const Palette p = apply_theme(load_theme_list(), "marlune-lacivert");
  apply_look(current_look(), ImGui::GetStyle());

  // Slow enough per connection that the download still runs when the picture is taken.
  kvd::test::NginxOptions served;
  served.main.directives = "limit_rate 96k;";
  kvd::test::Nginx nginx(served);
  std::filesystem::copy_file(kvd::test::random_file(24 << 20), nginx.root() / "sample.bin");

  app::test::AppHarness h;
  store::Settings s = h.default_settings();
  s.connections = 4;
  s.auto_connections = false;
  s.limit_on = false;
  h.write_settings(s);
  std::filesystem::create_directories(h.downloads_folder());
  app::SystemClock clock;
  app::Desktop desktop;
  app::AppEnv env;
  env.data_folder = h.data();
  env.clock = &clock;
  env.desktop = &desktop;
  env.control_channel = false;
  env.secrets = app::test::test_secrets();
  auto app = app::App::create(std::move(env));
  const std::uint64_t id = app->add_download(nginx.url("/sample.bin"), h.downloads_folder(), "sample.bin", "",
                                             std::nullopt, true, {}, "", {});

  Actions actions;
  auto ui = [&] {
    app->tick();
    const store::Item* row = app->find(id);
    if (!row) return;
    const store::Item copy = *row;
    ImGui::SetNextWindowPos(kAt);
    ImGui::SetNextWindowSize(kSize);
    if (ImGui::Begin("sample.bin###indirme-penceresi1", nullptr, ImGuiWindowFlags_NoSavedSettings))
      download_window(*app, id, copy, 0.016f, ImGui::GetTime(), actions);
    ImGui::End();
  };
  // Frames until the job has published its parts, two speed samples and a tenth of the file.
  auto ready = [&] {
    auto job = app->running.find(id);
    if (job == app->running.end()) return false;
    const store::Item* row = app->find(id);
    return job->second.speed_history.size() >= 3 && !job->second.shares.progress->parts_copy().empty() &&
           row->size && row->done * 10 > *row->size;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ready() && std::chrono::steady_clock::now() < deadline) window->draw_frame(ui);
  ASSERT_TRUE(ready()) << "the download did not get going";
  ASSERT_TRUE(app->running.contains(id)) << "the download must still run for the picture";
  RgbaImage shot;
  window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  app->on_exit();
  ASSERT_EQ(shot.width, static_cast<std::uint32_t>(kSide));

  kvd::test::save_shot(shot, "download_window.png");

  // The bar starts at the content's left edge, below the grid's text: the first
  // band of rows there taller than a line of text.
  const int left = static_cast<int>(kAt.x + ImGui::GetStyle().WindowPadding.x);
  const int right = static_cast<int>(kAt.x + kSize.x - ImGui::GetStyle().WindowPadding.x);
  const Color empty = pixel(shot, right - 10, static_cast<int>(kAt.y) + 120);  // beside the grid
  int band_top = -1, band_rows = 0;
  for (int y = static_cast<int>(kAt.y) + 40; y < static_cast<int>(kAt.y + kSize.y) && band_rows < 18; ++y) {
    if (near(pixel(shot, left + 2, y), empty, 3)) {
      band_top = -1, band_rows = 0;
    } else if (band_top < 0) {
      band_top = y, band_rows = 1;
    } else {
      ++band_rows;
    }
  }
  ASSERT_EQ(band_rows, 18) << "no progress bar at the left edge";
  const int mid = band_top + 9;
  auto blue = [](Color c) { return c.b > 180 && c.b > c.r + 60; };
  EXPECT_TRUE(blue(pixel(shot, left + 3, mid))) << "the filled part in the accent colours";
  const Color track = track_color(p);
  int filled = left;
  while (filled < right && !near(pixel(shot, filled, mid), track, 4)) ++filled;
  const store::Item* row = app->find(id);
  const double fraction = static_cast<double>(row->done) / static_cast<double>(*row->size);
  EXPECT_NEAR(filled - left, fraction * (right - left), 6) << "filled as far as the download is";
  EXPECT_TRUE(near(pixel(shot, right - 4, mid), track, 4)) << "the rest of the bar is empty";

  // Below the bar: the segment map's filled cells and dots, and the speed curve.
  int cells = 0, curve = 0;
  const int graph_left = right - static_cast<int>(std::min(0.36f * static_cast<float>(right - left), 240.0f));
  for (int y = mid + 20; y < mid + 180; ++y)
    for (int x2 = left; x2 < right; ++x2)
      if (blue(pixel(shot, x2, y))) ++(x2 < graph_left ? cells : curve);
  EXPECT_GT(cells, 400) << "the cells of the bytes in place";
  EXPECT_GT(curve, 40) << "the speed curve";
}

}  // namespace
}  // namespace kvd::ui::test
