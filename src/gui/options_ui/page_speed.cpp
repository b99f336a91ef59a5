/*
 * Draws the speed limit with its presets, the table of limit rules and the download quota, all
 * editing the settings in place. Two flags tell the edits apart: `limits_changed` marks those that
 * alter the limit in force, `changed` those that merely alter the stored settings. Dragging the
 * custom limit uses both, the first only once the edit is finished.
 */
#include <imgui.h>

#include <array>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/number_field.h"
#include "gui/options_ui/page_parts.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/speed_rules_table.h"
#include "gui/widgets/pills.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

// The presets, and the current limit as "Custom" when it is none of them.
std::vector<Choice<std::uint64_t>> limit_presets(std::uint64_t current) {
  // `kbs` is the value stored and compared, `shown` the number on the pill: 2048 is labelled "2
  // MB/s".
  struct Preset {
    std::uint64_t kbs, shown;
    const char* unit;
  };
  static constexpr std::array<Preset, 6> kPresets{{{256, 256, " KB/s"},
                                                   {512, 512, " KB/s"},
                                                   {1024, 1, " MB/s"},
                                                   {2048, 2, " MB/s"},
                                                   {5120, 5, " MB/s"},
                                                   {10240, 10, " MB/s"}}};
  std::vector<Choice<std::uint64_t>> out;
  bool listed = false;
  for (const Preset& p : kPresets) {
    out.push_back({p.kbs, std::to_string(p.shown) + p.unit});
    listed |= p.kbs == current;
  }
  // A limit of 300 matches no preset, so a seventh choice holding 300 is added and the pills still
  // have one to mark; a limit of 1024 leaves the six as they are.
  if (!listed) out.push_back({current, tr("opt.custom")});
  return out;
}

void limit_rows(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  if (setting_row(tr("opt.limit_on"), tr("opt.limit_on.hint"), p, [&] { return toggle_switch(p, s.limit_on, "##limit_on"); }))
    c.flags.limits_changed = true;
  ImGui::BeginDisabled(!s.limit_on);
  setting_row(tr("opt.limit"), "", p, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    // Kept in a local because the span passed to the pills only views it.
    const auto presets = limit_presets(s.limit_kbs);
    ImGui::PushID("##presets");
    if (choice_pills(p, s.limit_kbs, std::span<const Choice<std::uint64_t>>(presets))) c.flags.limits_changed = true;
    ImGui::PopID();
    sub_text(p, 0, tr("opt.custom"));
    ImGui::SameLine();
    // Drawn after the pills, so a preset picked in this frame is already the number shown here.
    const NumberEdit edit = number_field("##custom", s.limit_kbs, 16, 1000000, 16, with_suffix(s.limit_kbs, " KB/s"), 120, 30);
    if (edit.changed) c.flags.changed = true;
    // Each step of a drag stores the value, but the limit is reported as changed only at the end,
    // not for every value passed on the way.
    if (edit.finished) c.flags.limits_changed = true;
    ImGui::PopStyleVar();
  });
  ImGui::EndDisabled();
}

void rules_section(PageContext& c) {
  spaced_separator(6);
  section_heading(c.palette.accent, tr("rule.title"));
  sub_text(c.palette, 13, tr("rule.hint"), true);
  ImGui::Dummy(ImVec2(0, 4));
  // Both flags are plain bool references, so swapping them would compile: the limits flag goes
  // first.
  speed_rules_table(c.app.settings.limit_rules, c.palette, c.flags.limits_changed, c.flags.changed);
  ImGui::Dummy(ImVec2(0, 6));
  spaced_separator(6);
}

void quota_rows(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  if (setting_row(tr("opt.quota_on"), tr("opt.quota_on.hint"), p, [&] { return toggle_switch(p, s.quota_on, "##quota_on"); }))
    c.flags.changed = true;
  ImGui::BeginDisabled(!s.quota_on);
  setting_row(tr("opt.quota"), "", p, [&] {
    bool edited = number_field("##quota_mb", s.quota_mb, 1, 10000000, 16, with_suffix(s.quota_mb, " MB"), 120, 30).changed;
    ImGui::SameLine();
    sub_text(p, 0, "/");
    ImGui::SameLine();
    // `|=` always evaluates its right side; with `||` this field would not be drawn in a frame
    // where the first one was edited.
    edited |= number_field("##quota_h", s.quota_hours, 1, 720, 0.25f, with_suffix(s.quota_hours, " " + tr("opt.quota_hours")),
                           110, 30)
                  .changed;
    if (edited) c.flags.changed = true;
  });
  ImGui::EndDisabled();
}

}  // namespace

void speed_page(PageContext& c) {
  limit_rows(c);
  rules_section(c);
  quota_rows(c);
}

}  // namespace kvd::ui
