#pragma once
// A core with no control channel whose job threads are held, not run.
#include <filesystem>
#include <memory>

#include "gui/app/fakes.h"

namespace kvd::ui::test {

inline std::unique_ptr<app::App> held_core(const std::filesystem::path& data, app::test::FakeClock& clock,
                                           app::test::FakeDesktop& desktop, app::test::HeldThreads& threads) {
  if (!std::filesystem::exists(data / "settings.json")) {
    store::Settings s = store::Settings::make_default();
    s.vpn_auto_update = false;  // no server-list fetch among the held threads
    std::filesystem::create_directories(data);
    store::save_settings(data, s);
  }
  app::AppEnv env;
  env.data_folder = data;
  env.clock = &clock;
  env.desktop = &desktop;
  env.start_thread = threads.starter();
  env.control_channel = false;
  env.secrets = app::test::test_secrets();
  return app::App::create(std::move(env));
}

}  // namespace kvd::ui::test
