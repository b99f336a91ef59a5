// Site logins: the Basic credentials sent to matching addresses, and integrated
// sign-in for chosen servers.
#include <imgui.h>

#include <optional>
#include <string>

#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_text.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/secret_field.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {

namespace {

void label(Color color, float size, const std::string& text) { page_text(text, size, color); }

// One line per login; a removal is only recorded here and applied after the grid.
void logins_table(Color header, std::vector<store::Login>& logins, const store::SecretBox* box, bool& changed,
                  std::optional<std::size_t>& remove, bool& failed) {
  // Three headings and one blank cell fill the four columns, so the first TableNextColumn in the
  // loop below wraps to a new row. Adding a column means changing the headings, the cells and the
  // count in BeginTable together.
  for (const char* key : {"lg.site", "lg.user", "lg.pass"}) {
    ImGui::TableNextColumn();
    colored_text(header, tr(key));
  }
  ImGui::TableNextColumn();
  for (std::size_t i = 0; i < logins.size(); ++i) {
    store::Login& login = logins[i];
    // The IDs follow the position, not the login: once row 1 is removed, the former row 2 takes
    // over the IDs ending in 1.
    const std::string n = std::to_string(i);
    ImGui::TableNextColumn();
    changed |= text_field(("##giris_site_" + n).c_str(), login.site, 210, "*.example.com", ImVec2(8, 3));
    ImGui::TableNextColumn();
    changed |= text_field(("##giris_kullanici_" + n).c_str(), login.user, 160, nullptr, ImVec2(8, 3));
    ImGui::TableNextColumn();
    const std::string id = "giris_parola_" + n;
    // The |= form draws the field every time; a short-circuiting || would skip it once something
    // had changed.
    changed |= secret_field(id.c_str(), login.pass, 150, box);
    // Asked with the same ID as the field just drawn. One failing row is enough to show the single
    // message under the table.
    failed |= secret_field_failed(id.c_str());
    ImGui::TableNextColumn();
    // Erasing here would leave the login reference dangling and shift the rows still to be drawn.
    if (ImGui::SmallButton(("✖##giris_sil_" + n).c_str())) remove = i;
  }
}

}  // namespace

void logins_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  label(p.sub, 13, tr("lg.hint"));
  dialog_space(8);

  std::optional<std::size_t> remove;
  bool failed = false;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 3));
  // EndTable belongs only to a BeginTable that returned true, while the padding is popped either
  // way.
  if (ImGui::BeginTable("giris_tablosu", 4, ImGuiTableFlags_SizingFixedFit)) {
    logins_table(p.sub, s.logins, c.app.secret_box(), c.flags.changed, remove, failed);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (remove && *remove < s.logins.size()) {
    // The later logins move up one place and keep their order.
    s.logins.erase(s.logins.begin() + static_cast<std::ptrdiff_t>(*remove));
    c.flags.changed = true;
  }
  if (failed) label(p.err, 12.5f, tr("opt.pass.failed"));

  dialog_space(6);
  if (ImGui::Button(tr("opt.add_row").c_str())) {
    // The table is already drawn, so the empty row appears in the next frame, though it is marked
    // for saving now.
    s.logins.push_back(store::Login{});
    c.flags.changed = true;
  }
  dialog_space(8);
  label(p.sub, 12.5f, tr("opt.pass.hint"));
  dialog_space(12);

  setting_row(tr("lg.win_auth"), tr("lg.win_auth.hint"), p,
              [&] { c.flags.changed |= toggle_switch(p, s.win_auth, "##lg_win_auth"); });
  // The site list stays visible and keeps its text while the switch is off.
  ImGui::BeginDisabled(!s.win_auth);
  setting_row(tr("lg.win_sites"), tr("lg.win_sites.hint"), p, [&] {
    const float width = std::min(300.0f, ImGui::GetContentRegionAvail().x);
    c.flags.changed |= text_field("##lg_win_sites", s.win_auth_sites, width, "*.corp.example", ImVec2(8, 3));
  });
  ImGui::EndDisabled();
}

}  // namespace kvd::ui
