/*
 * Draws each speed-limit rule as a card and edits the rules in place. speed_rules_table walks the
 * vector and rule_card lays out one rule, leaving the weekdays to day_chips. Edits are reported
 * through two shared flags that are only raised here, so the caller has to clear them. The vector
 * itself grows or shrinks only after the loop over it has ended.
 */
#include "gui/options_ui/speed_rules_table.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/number_field.h"
#include "gui/options_ui/page_parts.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/format.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

// Indexes into the weekday array in the order drawn: 1 is Monday, and Sunday, at 0, comes last.
constexpr int kDayOrder[] = {1, 2, 3, 4, 5, 6, 0};

bool chip(const Palette& p, int day, const std::string& label, bool selected, bool enabled) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 size(44, 30);
  const ImGuiID id = window->GetID(day);
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  // The space is claimed before the clipping test, so a chip scrolled out of view still keeps its
  // place in the row.
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);

  // Being selected outranks hovering, and a disabled chip shows no hover colour.
  Color fill = selected ? readable_text_color(p.accent) : (hovered && enabled) ? p.hover : p.widget;
  if (!enabled) fill = color_from_rgb(fill, 0.45f);
  // Contrast is judged on the fill before the disabled state alters it, so a chip keeps the same
  // choice of text colour whether its rule is on or off.
  Color text = selected ? chip_text_color(readable_text_color(p.accent)) : p.text;
  if (!enabled) text = color_from_rgb(text, 0.5f);
  ImDrawList* dl = window->DrawList;
  // A radius of 15 is half the height of 30, which makes the ends full half circles.
  dl->AddRectFilled(bb.Min, bb.Max, im_u32(fill), 15);
  if (!selected) dl->AddRect(bb.Min, bb.Max, im_u32(p.line), 15, 0, 1);
  ImFont* font = ui_font(13);
  const ImVec2 ts = font->CalcTextSizeA(13, FLT_MAX, 0, label.c_str());
  dl->AddText(font, 13, ImVec2(bb.GetCenter().x - ts.x / 2, bb.GetCenter().y - ts.y / 2), im_u32(text),
              label.c_str());
  return pressed;
}

void line_icon(const Palette& p, IconKind kind) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A 16-point icon centred 15 points down, the middle of the 30-point fields beside it. The Dummy
  // then reserves the room, and SameLine leaves the cursor ready for the field.
  const ImVec2 centre(at.x + 9, at.y + 15);
  paint_icon(ImGui::GetWindowDrawList(), ImVec2(centre.x - 8, centre.y - 8), ImVec2(centre.x + 8, centre.y + 8), kind,
             p.accent, p.accent2);
  ImGui::Dummy(ImVec2(26, 30));
  ImGui::SameLine();
}

// The remove button: an icon in the error colour, no text.
bool remove_button(const Palette& p) {
  const bool clicked = ImGui::Button("##remove", ImVec2(30, 30));
  item_tooltip(tr("act.remove"));
  const ImVec2 c = (ImGui::GetItemRectMin() + ImGui::GetItemRectMax()) * 0.5f;
  paint_icon(ImGui::GetWindowDrawList(), ImVec2(c.x - 7.5f, c.y - 7.5f), ImVec2(c.x + 7.5f, c.y + 7.5f),
             IconKind::remove, p.err, p.err);
  return clicked;
}

// One rule's card; true when its remove button was clicked.
bool rule_card(const Palette& p, store::LimitRule& rule, bool& limits_changed, bool& changed) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 pad(12, 10);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The card's height is known only once its contents are laid out, yet its background must lie
  // beneath them. The contents therefore go to channel 1 first and the background to channel 0
  // afterwards; the merge puts them in order.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(top + pad);
  ImGui::BeginGroup();
  const float inner = width - 2 * pad.x;
  bool remove = false;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  if (toggle_switch(p, rule.on, "##on")) limits_changed = true;
  ImGui::SameLine(0, 6 + 8);
  day_chips(p, rule.days, rule.on, limits_changed);
  // At the card's right edge, which is inside the window's.
  ImGui::SameLine();
  // Only x is moved; y stays on the chips' line. In a card 500 wide the button starts at 500 - 12
  // - 30 = 458 and ends 12 short of the edge.
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - pad.x - 30, ImGui::GetCursorScreenPos().y));
  remove = remove_button(p);
  ImGui::PopStyleVar();

  // The item spacing follows the Dummy, so it is taken off first: with a spacing of 4, the Dummy
  // is 2 high and the two make 6.
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginDisabled(!rule.on);
  line_icon(p, IconKind::clock);
  if (time_fields("##from", rule.from, 40, 30)) limits_changed = true;
  ImGui::SameLine();
  sub_text(p, 0, "  \xE2\x86\x92  ");
  ImGui::SameLine();
  if (time_fields("##to", rule.to, 40, 30)) limits_changed = true;
  ImGui::SameLine(0, 18);
  line_icon(p, IconKind::gauge);
  const NumberEdit speed = number_field("##kbs", rule.kbs, 0, 1000000, 16, kbs_formatter(tr("rule.unlimited"))(
                                                                                 static_cast<double>(rule.kbs)),
                                        130, 30);
  // Two separate tests, because a frame can both move the value and end the edit.
  if (speed.changed) changed = true;
  if (speed.finished) limits_changed = true;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();

  // Stretches the group to the full inner width even when the controls take less.
  ImGui::Dummy(ImVec2(inner, 0));
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the lowest edge of the contents
  // plus the padding.
  const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y + pad.y);
  dl->ChannelsSetCurrent(0);
  const Color fill = mix_color(p.panel, p.text, p.dark ? 0.04f : 0.03f);
  dl->AddRectFilled(top, bottom, im_u32(fill), 8);
  dl->AddRect(top, bottom, im_u32(p.line), 8, 0, 1);
  dl->ChannelsMerge();
  // One Dummy over the whole card makes the layout count the padding too; without it the next card
  // would start inside this one's lower margin.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, bottom.y - top.y));
  return remove;
}

// "+  Add" whatever the translation puts before the word.
std::string add_label() {
  // "+ Add" and "Add" both come out as "+  Add"; a text of only pluses and spaces leaves just the
  // "+  ".
  std::string word = tr("opt.add_row");
  const std::size_t start = word.find_first_not_of("+ ");
  return "+  " + (start == std::string::npos ? std::string() : word.substr(start));
}

}  // namespace

Color chip_text_color(Color fill) {
  // On a white fill the ratio is 1, so the text is dark; on a black one it is 21, so the text is
  // white.
  constexpr Color white = opaque(255, 255, 255);
  return contrast_ratio(white, fill) >= 4.5 ? white : opaque(0x08, 0x16, 0x26);
}

void day_chips(const Palette& p, store::Weekdays& days, bool enabled, bool& limits_changed) {
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  bool first = true;
  for (int d : kDayOrder) {
    if (!first) ImGui::SameLine();
    first = false;
    bool& day = days[static_cast<std::size_t>(d)];
    if (chip(p, d, tr("day." + std::to_string(d)), day, enabled)) {
      // The chip was already drawn with the old value, so the new look appears in the next frame.
      day = !day;
      limits_changed = true;
    }
  }
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
}

void speed_rules_table(std::vector<store::LimitRule>& rules, const Palette& palette, bool& limits_changed,
                       bool& changed) {
  // Holds an index, since the cards still to be drawn need the vector unchanged.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // Labels such as "##on" and "##from" are the same in every card; the index keeps their IDs
    // apart.
    ImGui::PushID(static_cast<int>(i));
    if (rule_card(palette, rules[i], limits_changed, changed)) remove = i;
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  }
  if (remove) {
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*remove));
    limits_changed = true;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 6));
  if (secondary_button(true, add_label() + "##add_rule").clicked) {
    // The new rule has the default values, and its card first appears in the next frame, as the
    // loop is already over.
    rules.push_back(store::LimitRule{});
    limits_changed = true;
  }
  ImGui::PopStyleVar();
}

}  // namespace kvd::ui
