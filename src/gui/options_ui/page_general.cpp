// The General page: language, the program-wide switches, and the sections for the
// browser bridge and the local API. Start at login and the file-manager verbs are
// desktop entries, written off the drawing thread and read back: the switch then
// shows what is really there.
#include <imgui.h>

#include <string>

#include "gui/browser/shell_verbs.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/browser_section.h"
#include "gui/options_ui/local_api.h"
#include "gui/options_ui/pages.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"
#include "gui/toolkit/outside_text.h"

namespace kvd::ui {
namespace {

bool switch_row(const std::string& key, bool& value, const Palette& p) {
  return setting_row(tr(key), tr(key + ".hint"), p, [&] { return toggle_switch(p, value, "##" + key); });
}

void read_languages_once(app::App& app) {
  app::GeneralPageState& s = app.general_page;
  if (s.languages || s.reading_languages) return;
  s.reading_languages = true;
  run_off_thread(app, []() -> PageStep {
    return [list = available_languages()](app::App& a) {
      a.general_page.languages = list;
      a.general_page.reading_languages = false;
      return false;
    };
  });
}

void language_row(PageContext& c) {
  std::string& lang = c.app.settings.lang;
  const std::vector<Language> none;
  const std::vector<Language>& list = c.app.general_page.languages ? *c.app.general_page.languages : none;
  setting_row(tr("opt.lang"), tr("opt.lang.hint"), c.palette, [&] {
    std::string shown;
    for (const Language& l : list)
      if (l.code == lang) shown = l.name;
    ImGui::SetNextItemWidth(180);
    if (!begin_combo_text("##lang", shown)) return;
    for (const Language& l : list) {
      // The one already chosen too: choosing it again loads it afresh and saves.
      ImGui::PushID(l.code.c_str());
      const bool picked = selectable_text(l.name, l.code == lang);
      ImGui::PopID();
      if (!picked) continue;
      lang = l.code;
      set_language(l.code);
      apply_fonts(l.code);
      c.flags.changed = true;
    }
    ImGui::EndCombo();
  });
}

// The entry is read back after it was written: a write that failed shows as off.
// An older click's read-back would undo a newer click: only the newest one shows.
void autostart_changed(app::App& app) {
  const std::uint32_t click = ++app.general_page.autostart_clicks;
  run_off_thread(app, [paths = integration_paths(app), on = app.settings.autostart, click]() -> PageStep {
    if (paths.program.empty()) return [](app::App&) { return false; };  // nothing to start: the choice stays
    browser::set_autostart(on, paths.program, paths.folders);
    bool present = browser::autostart_registered(paths.folders).has_value();
    return [present, click](app::App& a) {
      return a.general_page.autostart_clicks == click && std::exchange(a.settings.autostart, present) != present;
    };
  });
}

void shell_menu_changed(app::App& app) {
  const std::uint32_t click = ++app.general_page.shell_clicks;
  run_off_thread(app, [paths = integration_paths(app), on = app.settings.shell_menu, click]() -> PageStep {
    browser::register_shell_verb(on, paths.program, paths.folders);
    bool present = browser::query_shell_verb(paths.folders);
    return [present, click](app::App& a) {
      return a.general_page.shell_clicks == click && std::exchange(a.settings.shell_menu, present) != present;
    };
  });
}

void tray_changed(app::App& app) {
  if (app.settings.tray_icon) {
    app.start_tray();
  } else {
    app.desktop().remove_tray_icon();
  }
}

void section(const Palette& p, const char* heading_key) {
  ImGui::Dummy(ImVec2(0, 3));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 3));
  section_heading(p.accent, tr(heading_key));
}

}  // namespace

void general_page(PageContext& c) {
  app::App& app = c.app;
  store::Settings& s = app.settings;
  const Palette& p = c.palette;
  bool& changed = c.flags.changed;
  if (take_page_steps(app)) changed = true;
  read_languages_once(app);

  language_row(c);
  if (switch_row("opt.autostart", s.autostart, p)) {
    autostart_changed(app);
    changed = true;
  }
  if (switch_row("opt.shell", s.shell_menu, p)) {
    shell_menu_changed(app);
    changed = true;
  }
  if (switch_row("opt.tray_icon", s.tray_icon, p)) {
    tray_changed(app);
    changed = true;
  }
  ImGui::BeginDisabled(!s.tray_icon);
  changed |= switch_row("opt.close_to_tray", s.close_to_tray, p);
  ImGui::EndDisabled();
  changed |= switch_row("opt.watch_clipboard", s.watch_clipboard, p);
  changed |= switch_row("opt.prevent_sleep", s.prevent_sleep, p);
  setting_row(tr("opt.auto_update"), tr("opt.auto_update.hint"), p, [&] {
    ImGui::BeginGroup();
    changed |= toggle_switch(p, s.auto_update, "##opt.auto_update");
    ImGui::SameLine();
    // Also while automatic checks are off.
    if (secondary_button(true, tr("help.check_update") + "##check_update").clicked) app.start_update_check(true);
    ImGui::EndGroup();
  });
  changed |= switch_row("opt.beta", s.beta_channel, p);
  changed |= switch_row("opt.crash_auto", s.crash_auto_send, p);

  section(p, "opt.browser_section");
  browser_section(c);
  section(p, "api.section");
  local_api_section(c);
}

}  // namespace kvd::ui
