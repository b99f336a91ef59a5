// What the browser hands over: the extensions, the size above which anything is
// taken, the sites never taken. The bridge reads them from settings.json.
#include <imgui.h>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/store/settings.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/setting_row.h"

namespace kvd::ui {

void file_types_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  bool& changed = c.flags.changed;
  setting_row(tr("ft.exts"), tr("ft.exts.hint"), c.palette, [&] {
    if (lines_field("##capture_exts", s.capture_exts, field_width(), 5)) changed = true;
    if (ImGui::Button(tr("ft.default").c_str())) {
      s.capture_exts = std::string(store::kDefaultCaptureExts);
      changed = true;
    }
  });
  setting_row(tr("ft.min_size"), tr("ft.min_size.hint"), c.palette, [&] {
    ImGui::SetNextItemWidth(160);
    if (drag_number("##capture_min_mb", s.capture_min_mb, 0, 100000, " MB")) changed = true;
  });
  setting_row(tr("ft.skip_sites"), tr("ft.skip_sites.hint"), c.palette, [&] {
    if (lines_field("##skip_sites", s.skip_sites, field_width(), 3, "*.ornek.com indir.ornek.org")) changed = true;
  });
  ImGui::PushFont(ui_font(12.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(c.palette.sub));
  ImGui::TextWrapped("%s", tr("ft.note").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace kvd::ui
