/*
 * Draws the browser part of the options page and runs its slow work elsewhere. Measuring,
 * installing, removing and starting Firefox each go through run_off_thread, whose work uses copied
 * paths and returns a step; take_page_steps later applies the step to the app. The page state is
 * thus changed outside the worker and needs no lock. Only the path override has one.
 */
#include "gui/options_ui/browser_section.h"

#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/program.h"
#include "gui/browser/installer.h"
#include "gui/i18n/i18n.h"
#include "gui/jobs/jobs.h"
#include "gui/toolkit/buttons.h"
#include "gui/options_ui/page_text.h"
#include "gui/widgets/setting_row.h"

namespace kvd::ui {
namespace {

// A build setting: where Firefox fetches the add-on when no package lies beside the program.
constexpr std::string_view kAddonUrl = KVD_FIREFOX_ADDON_URL;

// Guards paths_override, which is copied out under the lock, so a caller never holds a reference
// into it.
std::mutex paths_mutex;
std::optional<IntegrationPaths> paths_override;

bool file_exists(const std::filesystem::path& p) {
  // The error_code form does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

void status_line(const std::string& text, const Palette& p) {
  if (!text.empty()) page_text(text, 13.0f, p.accent);
}

// Measured on the first frame that shows the section and again after an install
// or a removal; the add-on package is looked for at the same time.
void measure_when_needed(app::App& app) {
  app::GeneralPageState& s = app.general_page;
  // Runs on each draw, so it must start nothing while states are known or work is under way.
  // `runs` notes how many installs and removals had ended at the start; if that has changed, the
  // states stay empty and a later frame measures again.
  if (s.browser_states || s.measuring || s.bridge_busy) return;
  s.measuring = true;
  run_off_thread(app, [paths = integration_paths(app), runs = s.bridge_runs]() -> PageStep {
    auto states = measure_browsers(paths);
    const std::filesystem::path addon = browser::firefox_addon_path(paths.program_dir);
    return [states = std::move(states), addon = addon.string(), exists = file_exists(addon), runs](app::App& a) {
      a.general_page.measuring = false;
      // An install or removal that ended meanwhile made this measure stale.
      if (runs == a.general_page.bridge_runs) a.general_page.browser_states = states;
      a.general_page.addon_path = addon;
      a.general_page.addon_exists = exists;
      return false;
    };
  });
}

void bridge_done(app::App& a, std::string status) {
  a.general_page.bridge_busy = false;
  // Raising the count makes a measure still in flight stale, and the reset below asks for a new
  // one.
  ++a.general_page.bridge_runs;
  a.general_page.bridge_status = std::move(status);
  a.general_page.browser_states.reset();
}

void install_bridge(app::App& app) {
  // Set before the work starts, so both buttons are disabled until bridge_done clears it and two
  // runs cannot overlap.
  app.general_page.bridge_busy = true;
  run_off_thread(app, [paths = integration_paths(app)]() -> PageStep {
    Status done = browser::install_browser_integration(paths.bridge, paths.folders);
    std::string error = done ? std::string() : done.error().fmt();
    return [ok = done.has_value(), error](app::App& a) {
      bridge_done(a, ok ? tr("br.installed") : tr("st.error") + ": " + error);
      return false;
    };
  });
}

void remove_bridge(app::App& app) {
  app.general_page.bridge_busy = true;
  run_off_thread(app, [paths = integration_paths(app)]() -> PageStep {
    browser::remove_browser_integration(paths.folders);
    return [](app::App& a) {
      // Removal reports no result, so the status line is just cleared.
      bridge_done(a, {});
      return false;
    };
  });
}

// Firefox takes the package, or its download address, as the one argument.
void add_to_firefox(app::App& app) {
  run_off_thread(app, [paths = integration_paths(app)]() -> PageStep {
    auto firefox = find_firefox(paths.path_env);
    const std::filesystem::path addon = browser::firefox_addon_path(paths.program_dir);
    std::string argument = file_exists(addon) ? addon.string() : std::string(kAddonUrl);
    return [firefox, argument](app::App& a) {
      // run_command gives a true value on failure, hence the negation. A missing Firefox and a
      // failed start show the same message.
      bool started = firefox && !a.desktop().run_command({firefox->string(), argument});
      a.general_page.firefox_status = tr(started ? "br.ff_opened" : "br.ff_nofx");
      return false;
    };
  });
}

void bridge_row(app::App& app, const Palette& p) {
  app::GeneralPageState& s = app.general_page;
  setting_row(tr("br.bridge"), tr("br.bridge.hint"), p, [&] {
    // Before the first measure ends there are no states, and the row shows its buttons alone.
    for (const app::BrowserState& b : s.browser_states.value_or(std::vector<app::BrowserState>{}))
      page_text((b.installed ? "\u2714  " : "\u25CB  ") + b.name, 13.5f, b.installed ? p.ok : p.sub);
    ImGui::BeginGroup();
    // ImGui does not show what follows "##"; it keeps the button's id unique even where two
    // translations read the same.
    if (secondary_button(!s.bridge_busy, tr("br.install") + "##br_install").clicked) install_bridge(app);
    ImGui::SameLine();
    if (secondary_button(!s.bridge_busy, tr("br.uninstall") + "##br_uninstall").clicked) remove_bridge(app);
    ImGui::EndGroup();
    status_line(s.bridge_status, p);
  });
}

void firefox_row(app::App& app, const Palette& p) {
  app::GeneralPageState& s = app.general_page;
  setting_row(tr("br.firefox"), tr("br.firefox.hint"), p, [&] {
    ImGui::BeginGroup();
    if (secondary_button(true, tr("br.ff_add") + "##br_ff_add").clicked) add_to_firefox(app);
    if (s.addon_exists) {
      ImGui::SameLine();
      if (secondary_button(true, tr("br.ff_show") + "##br_ff_show").clicked)
        app.desktop().show_in_folder(s.addon_path);
    }
    ImGui::EndGroup();
    status_line(s.firefox_status, p);
  });
}

void extension_row(app::App& app, const Palette& p) {
  const std::filesystem::path dir = browser::chromium_extension_dir(integration_paths(app).program_dir);
  setting_row(tr("br.ext"), tr("br.ext.hint"), p, [&] {
    for (const char* key : {"br.step1", "br.step2", "br.step3"}) page_text(tr(key), 12.5f, p.text);
    ImGui::BeginGroup();
    if (secondary_button(true, tr("br.open_ext_dir") + "##br_open_dir").clicked) app.desktop().open_file(dir);
    ImGui::SameLine();
    if (secondary_button(true, tr("br.copy_path") + "##br_copy_path").clicked)
      app.desktop().set_clipboard_text(dir.string());
    ImGui::EndGroup();
    page_text(dir.string(), 12.5f, p.sub);
  });
}

}  // namespace

IntegrationPaths integration_paths(const app::App& app) {
  {
    std::lock_guard lock(paths_mutex);
    if (paths_override) return *paths_override;
  }
  IntegrationPaths paths;
  paths.folders = browser::UserFolders::current();
  // Replaces the data folder found by current() with the one the app uses.
  paths.folders.data = app.data_folder();
  // An unknown program path becomes an empty one, so this function itself never fails.
  paths.program = program_path().value_or(std::filesystem::path());
  paths.program_dir = program_dir().value_or(std::filesystem::path());
  paths.bridge = browser::bridge_exe_path();
  if (const char* path = std::getenv("PATH")) paths.path_env = path;
  return paths;
}

void set_integration_paths(std::optional<IntegrationPaths> paths) {
  std::lock_guard lock(paths_mutex);
  paths_override = std::move(paths);
}

std::vector<app::BrowserState> measure_browsers(const IntegrationPaths& paths) {
  std::vector<app::BrowserState> states;
  for (const browser::BrowserHost& host : browser::browser_hosts(paths.folders))
    states.push_back({host.name, browser::installed_for(paths.folders, host, paths.bridge)});
  return states;
}

// Folders are tried in PATH order, and "firefox" before "firefox-esr" within each, so an earlier
// folder wins over the preferred name. "/usr/bin::bin:/opt/x" tries only "/usr/bin" and "/opt/x".
std::optional<std::filesystem::path> find_firefox(std::string_view path_env) {
  while (!path_env.empty()) {
    const std::size_t colon = path_env.find(':');
    const std::string_view dir = path_env.substr(0, colon);
    path_env = colon == std::string_view::npos ? std::string_view() : path_env.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // a relative entry would depend on our working folder
    for (const char* name : {"firefox", "firefox-esr"}) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      // The file type is tested as well because access() with X_OK also succeeds for a folder that
      // can be entered.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

void run_off_thread(app::App& app, std::function<PageStep()> work) {
  // Counted up here and down in take_page_steps, once for each piece of work. The worker gets
  // copies of `done` and the repaint call, not the app.
  ++app.general_page.in_flight;
  auto done = app.general_page.done;
  // The result wakes the window: an idle window draws no frame that would take it.
  app.general_page.worker->run([done, work = std::move(work), repaint = app.repaint_from_thread()] {
    // Pushed before the repaint, so the frame it causes finds the step.
    done->push(work());
    repaint();
  });
}

bool take_page_steps(app::App& app) {
  bool changed = false;
  for (auto& step : app.general_page.done->take_all()) {
    --app.general_page.in_flight;
    // The step is called first in the expression; the other way round, `||` would skip it once an
    // earlier step had returned true.
    changed = step(app) || changed;
  }
  return changed;
}

void browser_section(PageContext& c) {
  // Comes before the rows, so a needed measure starts on the first frame that draws the section.
  measure_when_needed(c.app);
  bridge_row(c.app, c.palette);
  firefox_row(c.app, c.palette);
  extension_row(c.app, c.palette);
}

}  // namespace kvd::ui
