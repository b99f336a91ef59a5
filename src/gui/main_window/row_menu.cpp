/*
 * Fills the popup of one download row with entries whose enabled state comes from the row's status
 * and running flag. It changes no download itself: a click pushes an action to m.actions and
 * closes the popup. The caller must have the popup open already, and the queue submenu and
 * separators are shared with the menu bar.
 */
#include "gui/main_window/row_menu.h"

#include <imgui.h>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {

void download_row_menu(const RowMenu& m) {
  using store::ItemStatus;
  const bool done = m.status == ItemStatus::Done;
  // The action is built on each call, clicked or not, and pushed only on a click.
  auto item = [&](bool enabled, IconKind icon, const char* key, UiAction action) {
    if (!menu_item_with_icon(enabled, icon, tr(key), "", m.accent, m.accent2)) return;
    m.actions.push_back(std::move(action));
    ImGui::CloseCurrentPopup();
  };
  item(done, IconKind::play, "act.open", act::OpenFile{m.id});
  item(true, IconKind::folder, "act.open_folder", act::OpenFolder{m.id});
  menu_separator();
  // A finished row that isn't running offers redownload but not resume.
  item(!done && !m.running, IconKind::download, "act.resume", act::Start{m.ids});
  item(m.running, IconKind::stop, "act.stop", act::Stop{m.ids});
  item(!m.running, IconKind::queue_start, "act.redownload", act::Redownload{m.ids});
  item(!done, IconKind::link, "act.relink", act::Relink{m.id});
  // The box shows this row's flag; what the flags become is decided when the action runs.
  bool sync = m.sync;
  if (check_box(tr("act.sync").c_str(), &sync)) {
    m.actions.push_back(act::ToggleSync{m.ids});
    ImGui::CloseCurrentPopup();
  }
  item_tooltip(tr("act.sync.hint"));
  if (auto chosen = add_to_queue_menu(!done, m.ids, m.queues, m.accent, m.accent2))
    m.actions.push_back(std::move(*chosen));
  menu_separator();
  item(true, IconKind::globe_meridians, "act.copy_url", act::CopyUrl{m.id});
  item(true, IconKind::remove, "act.remove", act::Remove{m.ids});
  menu_separator();
  item(true, IconKind::info, "act.properties", act::OpenDownloadWindow{m.id});
}

}  // namespace kvd::ui
