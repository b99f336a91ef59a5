#pragma once
// The menu a secondary click opens on a download row. Entries about one file act
// on the clicked row, entries about downloads on the whole selection; each
// pushes its action and closes the menu.
#include "gui/app/ui_actions.h"
#include "gui/main_window/menu_bar.h"
#include "gui/store/downloads.h"
#include "gui/theme/color.h"

namespace kvd::ui {

struct RowMenu {
  Color accent, accent2;
  Actions& actions;
  std::uint64_t id = 0;  // the clicked row
  store::ItemStatus status = store::ItemStatus::Stopped;
  bool sync = false;
  bool running = false;
  Ids ids;  // the selection
  QueueChoices queues;
};

// The body of the open menu.
void download_row_menu(const RowMenu& menu);

}  // namespace kvd::ui
