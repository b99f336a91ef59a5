// The browser bridge installed by a click on the General page's install button,
// for the headless-Chromium test: the bridge's path is given, the user's folders
// come from the environment (HOME, XDG_CONFIG_HOME, KVD_DATA_DIR). Exit code 0
// once the page says the bridge is installed.
#include <chrono>
#include <cstdio>

#include "gui/app/fakes.h"
#include "gui/harness/frames.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/browser_section.h"
#include "gui/options_ui/text_finder.h"
#include "gui/toolkit/look.h"
#include "ipc/data_dir.h"

int main(int argc, char** argv) {
  using namespace kvd;
  if (argc != 2) return 2;
  app::test::FakeClock clock;
  app::test::FakeDesktop desktop;
  app::AppEnv env;
  env.data_folder = data_dir();
  env.clock = &clock;
  env.desktop = &desktop;
  env.control_channel = false;
  env.secrets = app::test::test_secrets();
  auto app = app::App::create(std::move(env));
  set_language("en");

  ui::IntegrationPaths paths = ui::integration_paths(*app);
  paths.bridge = argv[1];
  ui::set_integration_paths(paths);

  test::FrameDriver driver(ImVec2(1000, 2200));
  const Palette palette = current_look().palette;
  ui::OptionsFlags flags;
  auto page = [&] {
    ui::PageContext c{*app, palette, flags, driver.time()};
    ui::general_page(c);
  };
  // The rows stay where they are once the language list and the browser states are in.
  const auto frame = [&] { driver.frame(page); };
  desktop.frames_until(
      frame, [&] { return app->general_page.languages && app->general_page.browser_states; }, std::chrono::seconds(30));
  driver.frames(3, page);
  auto button = ui::test::text_box(tr("br.install"));
  if (!button) {
    std::fprintf(stderr, "no install button on the page\n");
    return 1;
  }
  driver.click(ui::test::centre(*button), page);
  desktop.frames_until(frame, [&] { return !app->general_page.bridge_status.empty(); }, std::chrono::seconds(30));
  app->flush_saves();
  if (app->general_page.bridge_status != tr("br.installed")) {
    std::fprintf(stderr, "the page says: %s\n", app->general_page.bridge_status.c_str());
    return 1;
  }
  return 0;
}
