// The frame's steps for the notification-area icon: its menu's commands, the
// start hidden in the tray, and closing the window to the tray.
#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {

void App::start_tray() {
  desktop().start_tray(TrayTexts{tr("tray.show"), tr("act.stop_all"), tr("act.exit")}, tray_commands);
}

void App::drain_tray_commands(ui::Actions& actions) {
  std::vector<std::uint8_t> taken;
  {
    std::lock_guard lock(tray_commands->mutex);
    taken.swap(tray_commands->commands);
  }
  for (std::uint8_t command : taken) {
    switch (command) {
      // The window is the drawing thread's: the icon's thread only asks for it.
      case TrayShared::Show: desktop().show_window(); break;
      case TrayShared::StopAll: actions.push_back(ui::act::StopAll{}); break;
      default:
        desktop().show_window();
        actions.push_back(ui::act::Exit{});
    }
  }
}

void App::apply_start_hidden() {
  if (!start_hidden) return;
  if (desktop().tray_shown()) {
    start_hidden = false;
    desktop().hide_to_tray();
  } else if (clock().monotonic() >= start_hidden_until) {
    start_hidden = false;  // no tray came: the window stays, or nothing could bring it back
  }
}

void App::handle_close_request() {
  if (exit_requested || !settings.close_to_tray || !desktop().tray_shown()) {
    exit_requested = true;  // the window closes after this frame, through on_exit
    return;
  }
  desktop().hide_to_tray();
  if (tray_hint_shown) return;
  tray_hint_shown = true;
  desktop().notify("Marlune Download Manager", tr("tray.hint"));
  desktop().clear_notice_after(3);
}

}  // namespace kvd::app
