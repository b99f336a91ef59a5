/*
 * Lays out settings rows, with a label and hint on the left and the caller's widgets on the right,
 * and headings between them. begin_setting_row leaves an ID scope and two groups open, so each
 * call needs its end_setting_row once the widgets are drawn. Each column's height is stored as its
 * group closes and read in the next frame to centre the shorter column.
 */
#include "gui/widgets/setting_row.h"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"

namespace kvd {
namespace {

constexpr float kGap = 8;
constexpr float kBelow = 10;

// Heights of the two columns in the last frame: the shorter one is centred on the taller.
struct RowHeights {
  ImGuiID label, widget;
};

// The ids depend on the ID stack, so both callers ask for them inside the row's PushID; outside
// it, rows would share their heights.
RowHeights height_keys() { return {ImGui::GetID("##label_h"), ImGui::GetID("##widget_h")}; }

void text_at(float size, std::string_view text) {
  ImGui::PushFont(ui_font(size));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
}

}  // namespace

// Half the room within limits: 500 gives 250, 300 gives 220 and 1000 gives 330.
float setting_row_label_width(float available) { return std::clamp(available * 0.5f, 220.0f, 330.0f); }

void begin_setting_row(std::string_view label, std::string_view hint, const Palette& palette) {
  ImGui::PushID(label.data(), label.data() + label.size());
  const float w = setting_row_label_width(ImGui::GetContentRegionAvail().x);
  ImGuiStorage* store = ImGui::GetStateStorage();
  const RowHeights keys = height_keys();
  // Both are 0 in a row's first frame, so the columns start level. Later, a label 40 high beside a
  // widget 24 high moves the widget down by 8.
  const float label_h = store->GetFloat(keys.label), widget_h = store->GetFloat(keys.widget);
  const float top = ImGui::GetCursorPosY();
  ImGui::BeginGroup();  // the whole row

  ImGui::SetCursorPosY(top + std::max(0.0f, (widget_h - label_h) / 2));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
  text_at(14.5f, label);
  if (!hint.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(palette.sub));
    text_at(12.5f, hint);
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  // Holds the label column at its full width when the texts are shorter.
  ImGui::Dummy(ImVec2(w, 0));
  ImGui::EndGroup();
  store->SetFloat(keys.label, ImGui::GetItemRectSize().y);

  ImGui::SameLine(w + kGap, 0);
  ImGui::SetCursorPosY(top + std::max(0.0f, (label_h - widget_h) / 2));
  ImGui::BeginGroup();
}

void end_setting_row() {
  // Closes the widget column alone, so that the size read next is that column's and not the whole
  // row's.
  ImGui::EndGroup();
  ImGui::GetStateStorage()->SetFloat(height_keys().widget, ImGui::GetItemRectSize().y);
  ImGui::EndGroup();
  // The spacing ImGui adds after the row counts towards kBelow: with a spacing of 4 the filler is
  // 6 high.
  ImGui::Dummy(ImVec2(0, kBelow - ImGui::GetStyle().ItemSpacing.y));
  ImGui::PopID();
}

void section_heading(Color color, std::string_view text) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Dummy(ImVec2(0, 6 - spacing));
  ImGui::PushFont(ui_font(14.0f, true));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(color));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 6 - spacing));
}

}  // namespace kvd
