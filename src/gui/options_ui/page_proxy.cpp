// The proxy page: the server list, the connection mode, the manual proxy and the
// sites that go through it.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/address.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_text.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/secret_field.h"
#include "gui/options_ui/server_list_chooser.h"
#include "gui/widgets/pills.h"
#include "gui/widgets/setting_row.h"

namespace kvd::ui {

namespace {

// What the desktop's proxy setting is now, for the System line.
std::string system_proxy_text(app::Desktop& desktop) {
  // A fixed server wins over a PAC address, and an empty string counts as not set. Only when both
  // are absent does the text say that there is no system proxy.
  if (auto server = desktop.system_proxy_server(); server && !server->empty()) return address_for_display(*server);
  if (auto pac = desktop.system_pac_url(); pac && !pac->empty())
    return tr("px.pac") + " (" + address_for_display(*pac) + ")";
  return tr("px.system_none");
}

}  // namespace

void proxy_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  server_list_rows(c);
  dialog_space(4);

  // Taken after server_list_rows, so whatever that call writes is not mistaken for an edit. The
  // comparison near the end then sees only changes made by the fields in between.
  const std::pair<std::string, std::uint16_t> before{s.proxy_host, s.proxy_port};

  setting_row(tr("px.mode"), tr("px.mode.hint"), p, [&] {
    // These numbers are cast straight to store::ProxyMode and back, so each must equal the
    // enumerator its label stands for.
    const std::array<Choice<std::uint8_t>, 4> modes{{{0, tr("px.none")},
                                                      {1, tr("px.system")},
                                                      {2, tr("px.manual")},
                                                      {3, tr("px.pac")}}};
    auto mode = static_cast<std::uint8_t>(s.proxy_mode);
    if (choice_pills(p, mode, std::span<const Choice<std::uint8_t>>(modes))) {
      s.proxy_mode = static_cast<store::ProxyMode>(mode);
      c.flags.changed = true;
    }
  });

  // The mode is read again after the pills, so a click shows the matching rows in the same frame.
  if (s.proxy_mode == store::ProxyMode::System) {
    TextSize font(13);
    colored_text(p.sub, tr("px.system_cur") + ": " + system_proxy_text(c.app.desktop()));
  }
  if (s.proxy_mode == store::ProxyMode::Pac) {
    setting_row(tr("px.pac_url"), tr("px.pac_url.hint"), p, [&] {
      c.flags.changed |= address_field(s.proxy_pac, [](std::string& shown) {
        return text_field("##px_pac", shown, 300, "http://wpad/wpad.dat", ImVec2(8, 3));
      });
    });
  }

  // The manual fields are drawn in every mode and only greyed out, so their values survive a
  // switch to another mode and back.
  ImGui::BeginDisabled(s.proxy_mode != store::ProxyMode::Manual);
  setting_row(tr("px.kind"), tr("px.kind.hint"), p, [&] {
    using Kind = std::pair<bool, bool>;
    // Each pair holds proxy_socks and then proxy_socks4; SOCKS4 needs both set.
    const std::array<Choice<Kind>, 3> kinds{{{{false, false}, "HTTP / HTTPS"},
                                             {{true, false}, "SOCKS5"},
                                             {{true, true}, "SOCKS4"}}};
    // A proxy_socks4 left on while proxy_socks is off is read as false. Otherwise the pair would
    // be {false, true}, which matches none of the three choices.
    Kind kind{s.proxy_socks, s.proxy_socks && s.proxy_socks4};
    if (choice_pills(p, kind, std::span<const Choice<Kind>>(kinds))) {
      // Both switches are written together, so choosing HTTP also clears proxy_socks4.
      s.proxy_socks = kind.first;
      s.proxy_socks4 = kind.second;
      c.flags.changed = true;
    }
  });
  setting_row(tr("px.server"), "", p, [&] {
    // The port and its label keep their width; the address takes what is left, up to 220.
    const std::string port_label = tr("px.port");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Label, an 80-wide port field and the two gaps around the label. With a label of 30 and a
    // spacing of 8 this is 126: a row of 400 leaves 274, cut to 220, and a row of 250 leaves 124.
    // Below 80 the address shrinks no further, and the row may run past the edge.
    const float port_part = ImGui::CalcTextSize(port_label.c_str()).x + 80 + 2 * spacing;
    const float host_width = std::clamp(ImGui::GetContentRegionAvail().x - port_part, 80.0f, 220.0f);
    c.flags.changed |= text_field("##px_host", s.proxy_host, host_width, "127.0.0.1", ImVec2(8, 3));
    ImGui::SameLine();
    ImGui::TextUnformatted(port_label.c_str());
    ImGui::SameLine();
    // DragScalar reads the limits through untyped pointers, so their type must match
    // ImGuiDataType_U16. AlwaysClamp applies them to typed numbers too, not just to dragging.
    const std::uint16_t lo = 1, hi = 65535;
    ImGui::SetNextItemWidth(80);
    c.flags.changed |= ImGui::DragScalar("##px_port", ImGuiDataType_U16, &s.proxy_port, 0.25f, &lo, &hi, "%u",
                                         ImGuiSliderFlags_AlwaysClamp);
  });
  setting_row(tr("px.user"), tr("px.user.hint"), p, [&] {
    c.flags.changed |= text_field("##px_user", s.proxy_user, 220, nullptr, ImVec2(8, 3));
  });
  setting_row(tr("px.pass"), tr("opt.pass.hint"), p, [&] {
    c.flags.changed |= secret_field("vekil_parola", s.proxy_pass, 220, c.app.secret_box());
    // Uses the same ID as the field above, which has to be drawn first for the answer to be about
    // this frame.
    if (secret_field_failed("vekil_parola")) {
      TextSize font(kDialogSmallText);
      colored_text(p.err, tr("opt.pass.failed"));
    }
  });
  ImGui::EndDisabled();

  // A wider condition than for the manual fields: the sites can be edited in every mode except
  // None.
  ImGui::BeginDisabled(s.proxy_mode == store::ProxyMode::None);
  setting_row(tr("px.sites"), tr("px.sites.hint"), p, [&] {
    const float width = std::min(380.0f, ImGui::GetContentRegionAvail().x);
    // Room for three lines of text plus the frame padding above and below.
    const float height = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
    c.flags.changed |= ImGui::InputTextMultiline("##px_sites", &s.proxy_sites, ImVec2(width, height));
    // ImGui 1.86 has no hint for multi-line fields: the example is drawn over the empty one.
    if (s.proxy_sites.empty() && !ImGui::IsItemActive()) {
      // GetItemRectMin refers to the last item drawn, so no other widget may come between the
      // multi-line field and this. The padding puts the example where typed text would begin.
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      const ImVec2 at(ImGui::GetItemRectMin().x + pad.x, ImGui::GetItemRectMin().y + pad.y);
      ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), "*.example example.org");
    }
  });
  ImGui::EndDisabled();

  // Only the address says whose proxy it is: the mode and kind pills do not.
  if (before != std::pair{s.proxy_host, s.proxy_port}) mark_list_server(s, c.app.vpn_list.servers);

  dialog_space(6);
  page_text(tr("px.vpn_note"), kDialogSmallText, p.sub);
}

}  // namespace kvd::ui
