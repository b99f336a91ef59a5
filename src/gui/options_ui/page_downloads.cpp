/*
 * Draws the rows that decide what happens around a download: questions and notices, name clashes,
 * the virus scan, hooks and the finishing steps. downloads_page calls one function per group, and
 * the order of those calls is the order on screen. The row helpers derive label, hint and widget
 * ID from one translation key, edit the setting in place and raise c.flags.changed. Rows that
 * depend on another setting read it after that setting's own row was drawn, so they follow an edit
 * within the same frame.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"
#include "download/options.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/number_field.h"
#include "gui/options_ui/page_parts.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/pills.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

using store::DupPolicy;

// One key serves three times: "opt.ask_info" is the label, "opt.ask_info.hint" the hint, and the
// bare key the switch's ID. Pass has_hint as false for a key without a hint text, so that none is
// looked up.
bool toggle_row(PageContext& c, const char* key, bool has_hint, bool& value) {
  const std::string hint = has_hint ? tr(std::string(key) + ".hint") : std::string();
  const bool flipped = setting_row(tr(key), hint, c.palette, [&] { return toggle_switch(c.palette, value, key); });
  if (flipped) c.flags.changed = true;
  return flipped;
}

// The ID is "##" plus the key, not the translated label, so the field keeps its identity when the
// language changes. A ".hint" text is looked up for every key passed here.
void text_row(PageContext& c, const char* key, std::string& value, const std::string& placeholder) {
  setting_row(tr(key), tr(std::string(key) + ".hint"), c.palette, [&] {
    if (line_field((std::string("##") + key).c_str(), value, field_width(), placeholder)) c.flags.changed = true;
  });
}

// Unlike text_row, the field does not edit the setting directly: address_field calls it with the
// string to show, and its result alone decides whether the setting counts as changed.
void address_row(PageContext& c, const char* key, std::string& stored, const std::string& placeholder) {
  setting_row(tr(key), tr(std::string(key) + ".hint"), c.palette, [&] {
    const std::string id = std::string("##") + key;
    const auto field = [&](std::string& shown) { return line_field(id.c_str(), shown, field_width(), placeholder); };
    if (address_field(stored, field)) c.flags.changed = true;
  });
}

// The pops mirror the pushes in reverse order. A wrap position of 0 wraps at the right edge of the
// window or column, and TextUnformatted keeps a percent sign in the text from being read as a
// format.
void coloured_line(Color colour, float size, const std::string& text) {
  ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(colour));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void notice_rows(PageContext& c) {
  store::Settings& s = c.app.settings;
  toggle_row(c, "opt.ask_info", true, s.ask_info);
  toggle_row(c, "opt.show_progress", true, s.show_progress);
  toggle_row(c, "opt.notify_done", true, s.notify_done);
  setting_row(tr("opt.done_close"), tr("opt.done_close.hint"), c.palette, [&] {
    // Greyed out while notify_done is off, but the number is kept. The switch is drawn just above,
    // so flipping it takes effect here at once.
    ImGui::BeginDisabled(!s.notify_done);
    if (number_field("##done_close", s.done_close_secs, 0, 120, 0.25f,
                     with_suffix(s.done_close_secs, " " + tr("unit.sec")))
            .changed)
      c.flags.changed = true;
    ImGui::EndDisabled();
  });
  toggle_row(c, "opt.open_folder_done", false, s.open_folder_done);
  toggle_row(c, "opt.confirm_delete", false, s.confirm_delete);
}

void duplicate_row(PageContext& c) {
  store::Settings& s = c.app.settings;
  const std::array<Choice<std::uint8_t>, 3> choices{{{static_cast<std::uint8_t>(DupPolicy::Number), tr("dup.number")},
                                                     {static_cast<std::uint8_t>(DupPolicy::Overwrite), tr("dup.overwrite")},
                                                     {static_cast<std::uint8_t>(DupPolicy::ShowExisting), tr("dup.show")}}};
  // The pills work on a plain number, so the policy is copied out and cast back only when a pill
  // reports a choice.
  std::uint8_t value = static_cast<std::uint8_t>(s.dup_policy);
  setting_row(tr("opt.dup"), tr("opt.dup.hint"), c.palette, [&] {
    // choice_pills gets no ID of its own; this scope keeps its pills apart from other widgets on
    // the page with equal labels.
    ImGui::PushID("##dup");
    if (choice_pills(c.palette, value, std::span<const Choice<std::uint8_t>>(choices))) {
      s.dup_policy = static_cast<DupPolicy>(value);
      c.flags.changed = true;
    }
    ImGui::PopID();
  });
}

// The switch, and below it a line when no scanner is installed: the scan then asks nobody.
void virus_scan_row(PageContext& c) {
  store::Settings& s = c.app.settings;
  // Three outcomes: true, false or no answer. An empty optional does not compare equal to false,
  // so the warning below appears only on a definite no.
  const std::optional<bool> installed = c.app.virus_scanner_installed();
  setting_row(tr("opt.virus_scan"), tr("opt.virus_scan.hint"), c.palette, [&] {
    if (toggle_switch(c.palette, s.virus_scan, "##virus_scan")) c.flags.changed = true;
    if (installed == false) coloured_line(c.palette.warn, 12.5f, tr("opt.virus_scan.none"));
  });
}

void hook_rows(PageContext& c) {
  store::Settings& s = c.app.settings;
  // An example that unpacks the file beside itself, with p7zip's program name.
  text_row(c, "hook.cmd", s.done_cmd, "7z x \"{dosya}\" -o\"{klasor}\"");
  address_row(c, "hook.webhook", s.done_webhook, "https://");
  // Read after the address row, so it sees this frame's edit, and an address of nothing but spaces
  // counts as empty. The view points into s.done_webhook, which must not change while it is in
  // use.
  const std::string_view webhook = trim_unicode_space(s.done_webhook);
  ImGui::BeginDisabled(webhook.empty());
  toggle_row(c, "hook.on_fail", false, s.hook_on_fail);
  ImGui::EndDisabled();
  // Leaves only after EndDisabled, since each BeginDisabled needs its partner.
  if (webhook.empty()) return;
  const app::NotifyKind kind = app::webhook_kind(s.done_webhook);
  if (kind != app::NotifyKind::Generic)
    coloured_line(c.palette.ok, 12.5f, tr_with("hook.service", std::string(app::notify_kind_name(kind))));
}

void finishing_rows(PageContext& c) {
  store::Settings& s = c.app.settings;
  toggle_row(c, "opt.keep_date", true, s.keep_server_date);
  toggle_row(c, "opt.extract", true, s.auto_extract);
  setting_row(tr("opt.sync_every"), tr("opt.sync_every.hint"), c.palette, [&] {
    // From 1 to 43200; in minutes the upper end is 30 days (30 × 1440).
    if (number_field("##sync_every", s.sync_minutes, 1, 43200, 0.25f, with_suffix(s.sync_minutes, " " + tr("opt.sync_min")))
            .changed)
      c.flags.changed = true;
  });
  // The placeholder is the agent downloads use while the field is empty.
  text_row(c, "opt.user_agent", s.user_agent, DownloadOptions{}.user_agent);
}

}  // namespace

void downloads_page(PageContext& c) {
  notice_rows(c);
  duplicate_row(c);
  virus_scan_row(c);
  hook_rows(c);
  finishing_rows(c);
}

}  // namespace kvd::ui
