#include "gui/dialogs/dialog_frame.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <numbers>

#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/placement.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

constexpr float kFooterHeight = 34;
constexpr float kCentreRaise = 30;

// The current window's font scale that makes the pushed font `size` points high.
float push_sized_font(float size, bool strong) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float old = window->FontWindowScale;
  ImFont* font = ui_font(size, strong);
  ImGui::PushFont(font);
  ImGui::SetWindowFontScale(font->FontSize > 0 ? size / font->FontSize : 1.0f);
  return old;
}

void pop_sized_font(float old_scale) {
  ImGui::SetWindowFontScale(old_scale);
  ImGui::PopFont();
}

}  // namespace

DialogWindow dialog_window(std::string_view title, std::string_view id, float width) {
  return DialogWindow{std::string(title), std::string(id), width, nullptr};
}

void DialogWindow::show(const std::function<void()>& body) const {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 anchor = vp->GetCenter();
  anchor.y -= kCentreRaise;
  // Anchored, so it cannot be dragged; the height follows the content, so a scroll
  // bar would only ever show for the toolkit's rounding of a fractional title bar.
  ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const float outer = width + 2 * kDialogMarginX;
  ImGui::SetNextWindowSizeConstraints(ImVec2(outer, 0), ImVec2(outer, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kDialogMarginX, kDialogMarginTop));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse;
  // The identity is the fixed id: a translated title never makes it another window.
  const std::string name = title + "###" + id;
  keep_next_window_inside(name);
  const bool visible = ImGui::Begin(name.c_str(), open, kFlags);
  ImGui::PopStyleVar();
  if (visible) {
    draw_shadow_behind_window(current_look().window_shadow);
    body();
    // The bottom margin is a little wider than the top one.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CursorMaxPos.y += kDialogMarginBottom - kDialogMarginTop;
    // The toolkit fits the window to the content of the frame before: when the
    // content changed, one more frame shows it whole instead of cut off.
    const ImVec2 content = window->DC.CursorMaxPos - window->DC.CursorStartPos;
    if (ImFloor(content.y) != window->ContentSize.y || ImFloor(content.x) != window->ContentSize.x)
      repaint().request_now();
  }
  ImGui::End();
}

DialogBody::DialogBody(float width) : width_(width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 9));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16, 7));
  old_scale_ = push_sized_font(kDialogBodyText, false);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width_);
  // Nothing in the body makes the window wider or narrower than the width.
  ImGui::Dummy(ImVec2(width_, 0));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
}

DialogBody::~DialogBody() {
  ImGui::PopTextWrapPos();
  pop_sized_font(old_scale_);
  ImGui::PopStyleVar(2);
}

TextSize::TextSize(float size, bool strong) : old_scale_(push_sized_font(size, strong)) {}
TextSize::~TextSize() { pop_sized_font(old_scale_); }

void spinner(Color color) {
  const float r = ImGui::GetTextLineHeight() * 0.4f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + r + 1, at.y + ImGui::GetTextLineHeight() / 2);
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, r, start, start + std::numbers::pi_v<float> * 1.5f, 16);
  dl->PathStroke(im_u32(color), 0, 2.0f);
  ImGui::Dummy(ImVec2(2 * r + 2, ImGui::GetTextLineHeight()));
}

bool text_field(const char* id, std::string& text, float width, const char* hint, ImVec2 margin,
                ImGuiInputTextFlags flags) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, margin);
  ImGui::SetNextItemWidth(width);
  const bool answer = hint ? ImGui::InputTextWithHint(id, hint, &text, flags) : ImGui::InputText(id, &text, flags);
  note_text(text);
  ImGui::PopStyleVar();
  return answer;
}

void dialog_space(float points) { ImGui::ItemSize(ImVec2(0, points - ImGui::GetStyle().ItemSpacing.y)); }

void dialog_separator(float spacing) {
  dialog_space(spacing / 2);
  ImGui::Separator();
  dialog_space(spacing / 2);
}

void colored_text(Color color, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(color));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

bool begin_grid(const char* id, float label_width, ImVec2 padding) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, padding);
  if (!ImGui::BeginTable(id, 2)) {
    ImGui::PopStyleVar();
    return false;
  }
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_width);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

bool link_text(std::string_view text) {
  colored_text(current_look().link, text);
  if (!ImGui::IsItemHovered()) return false;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, im_u32(current_look().link));
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

FooterRow::FooterRow() {
  dialog_space(4);
  dialog_separator(6);
  dialog_space(2);
  top_left_ = ImGui::GetCursorScreenPos();
  right_ = top_left_.x + ImGui::GetContentRegionAvail().x;
}

FooterRow::~FooterRow() {
  ImGui::SetCursorScreenPos(top_left_);
  ImGui::Dummy(ImVec2(std::max(right_ - top_left_.x, 0.0f), kFooterHeight));
}

void FooterRow::place(float width, float height) {
  right_ -= width;
  ImGui::SetCursorScreenPos(ImVec2(right_, top_left_.y + std::max(kFooterHeight - height, 0.0f) / 2));
  right_ -= ImGui::GetStyle().ItemSpacing.x;
}

void FooterRow::place_left() { ImGui::SetCursorScreenPos(top_left_); }

bool FooterRow::secondary(bool enabled, std::string_view text) {
  const ImVec2 size = themed_button_size(text, false);
  place(size.x, size.y);
  return secondary_button(enabled, text).clicked;
}

bool FooterRow::accent(bool enabled, std::string_view text, Color colour) {
  const ImVec2 size = themed_button_size(text, true);
  place(size.x, size.y);
  return accent_button(enabled, text, colour);
}

bool escape_in_focused_dialog() {
  // One press answers one dialog: a dialog that the answer opens takes the focus
  // in the same frame and must not see the same press.
  // The mark lives in the context (in the fallback window every frame has), not in
  // a static: a new context can be made where a freed one was.
  ImGuiStorage& storage = ImGui::GetCurrentContext()->CurrentWindowStack[0].Window->StateStorage;
  const ImGuiID key = ImHashStr("kvd.escape_frame");
  const int frame = ImGui::GetFrameCount();
  if (storage.GetInt(key, -1) == frame) return false;
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) ||
      !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    return false;
  storage.SetInt(key, frame);
  return true;
}

}  // namespace kvd::ui
