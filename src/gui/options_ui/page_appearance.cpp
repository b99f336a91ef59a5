// The Appearance page: following the desktop's light or dark preference, the side
// and details panels, and the theme cards.
#include <imgui.h>

#include <algorithm>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_text.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/theme_cards.h"
#include "gui/theme/system_theme.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {

// Picks the flag by what was edited: rows that decide the theme raise theme_changed, while the two
// panel switches raise only changed.
void appearance_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  auto row = [&](const char* key, const char* hint_key, bool& value) {
    return setting_row(tr(key), hint_key ? tr(hint_key) : std::string(), p,
                       [&] { return toggle_switch(p, value, std::string("##") + key); });
  };
  if (row("opt.follow_system", "opt.follow_system.hint", s.follow_system)) c.flags.theme_changed = true;
  if (row("opt.show_categories", nullptr, s.show_categories)) c.flags.changed = true;
  if (row("opt.show_details", nullptr, s.show_details)) c.flags.changed = true;

  page_text(tr("opt.theme"), 13.5f, p.text);
  ImGui::Dummy(ImVec2(0, 4));
  // Worked out after the follow_system switch was drawn, so a flip in this frame already reaches
  // the cards below.
  const std::string current = effective_theme_id(s.theme, s.follow_system, c.themes, c.system_dark);
  const auto columns = static_cast<std::size_t>(theme_card_columns(ImGui::GetContentRegionAvail().x));
  // The step is the column count, which must be at least 1 for the loop to end. Seven themes in
  // three columns give rows of 3, 3 and 1; the min keeps the last subspan inside the list.
  for (std::size_t first = 0; first < c.themes.size(); first += columns) {
    auto cards = c.themes.subspan(first, std::min(columns, c.themes.size() - first));
    if (theme_card_row(cards, current, p, s.theme, s.follow_system)) c.flags.theme_changed = true;
  }
}

}  // namespace kvd::ui
