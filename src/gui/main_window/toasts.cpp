#include "gui/main_window/toasts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

constexpr float kRightMargin = 16;
constexpr float kBottomOffset = 40;
constexpr float kLifeBarHeight = 3;

float ease_out(float x) { return 1 - (1 - x) * (1 - x) * (1 - x); }

// The current opacity applies to colours the card paints itself too.
ImU32 faded(Color c) { return ImGui::GetColorU32(im_vec4(c)); }

// Text at any size (a size first met is baked by the next atlas), wrapped at `wrap`
// points from where it starts; 0: no wrapping.
void sized_text(std::string_view text, float size, bool bold, Color color, float wrap = 0) {
  note_text(text);
  ImFont* font = ui_font(size, bold);
  const char* begin = text.data();
  const char* end = begin + text.size();
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(font, size, at, faded(color), begin, end, wrap);
  ImGui::Dummy(extent);
}

// A button with no frame: only its label, brighter while hovered.
bool frameless_button(const char* label, Color color) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(color));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 0));
  bool clicked = ImGui::SmallButton(label);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

void life_bar(const app::Toast& toast, const Palette& p, float age) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 end(at.x + kToastWidth, at.y + kLifeBarHeight);
  dl->AddRectFilled(at, end, faded(color_from_rgb(p.line, 204.0f / 255.0f)), 1);
  float left = std::clamp(1.0f - age / static_cast<float>(toast.lifetime), 0.0f, 1.0f);
  if (left > 0) dl->AddRectFilled(at, ImVec2(at.x + kToastWidth * left, end.y), faded(toast.ok ? p.ok : p.err), 1);
  ImGui::Dummy(ImVec2(kToastWidth, kLifeBarHeight));
  // The bar runs down smoothly: another frame at the display's pace.
  repaint().request_after(1.0 / 60);
}

bool is_toast(const ImGuiWindow* w) { return std::string_view(w->Name).starts_with("##toast"); }

// Right behind the backmost window shown this frame that is not a toast, a
// panel's host (which never comes forward) or a child, popup or tooltip.
void place_above_panels(ImGuiWindow* toast) {
  constexpr ImGuiWindowFlags kNotAWindow = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                           ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoBringToFrontOnFocus;
  for (ImGuiWindow* w : GImGui->Windows) {  // back to front
    if (w == toast || !w->Active || (w->Flags & kNotAWindow) || is_toast(w)) continue;
    ImGui::BringWindowToDisplayBehind(toast, w);
    return;
  }
  ImGui::BringWindowToDisplayFront(toast);
}

}  // namespace

float toast_visibility(float age, double lifetime) {
  float appear = ease_out(std::min(age / kToastAppearSeconds, 1.0f));
  float fade = 1;
  if (lifetime > 0)
    fade = ease_out(std::clamp((static_cast<float>(lifetime) + kToastFadeSeconds - age) / kToastFadeSeconds, 0.0f, 1.0f));
  return std::min(appear, fade);
}

void toast_card(const app::Toast& toast, const Palette& p, std::optional<std::size_t>& close, std::size_t index,
                float age, Actions& actions) {
  const float left = ImGui::GetCursorPosX();
  const Color mark_color = toast.ok ? p.ok : p.err;
  sized_text(toast.ok ? "\u2714" : "\u2716", 20, false, mark_color);
  ImGui::SameLine();
  const float close_width = ImGui::CalcTextSize("\u2715").x + 4;
  const float headline_wrap = kToastWidth - (ImGui::GetCursorPosX() - left) - close_width - 10;
  sized_text(toast.text, 15.5f, true, p.text, headline_wrap);
  ImGui::SameLine(left + kToastWidth - close_width);
  if (frameless_button("\u2715##close", p.sub)) close = index;

  sized_text(toast.detail, 14, false, p.sub, kToastWidth);
  if (toast.lifetime > 0) life_bar(toast, p, age);

  if (toast.ok && toast.id) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 6));
    if (accent_button(true, tr("act.open"), p.accent)) {
      actions.push_back(act::OpenFile{*toast.id});
      close = index;
    }
    ImGui::SameLine();
    if (secondary_button(true, tr("act.open_folder")).clicked) {
      actions.push_back(act::OpenFolder{*toast.id});
      close = index;
    }
    ImGui::PopStyleVar();
  }
}

void draw_toasts(app::App& app, const Palette& p, Actions& actions) {
  auto& toasts = app.toasts;
  if (toasts.size() > kToastsShown) toasts.erase(toasts.begin(), toasts.end() - kToastsShown);
  const double now = app.clock().frame_seconds();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 corner(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  std::optional<std::size_t> close;
  for (std::size_t i = 0; i < toasts.size(); ++i) {
    const app::Toast& toast = toasts[i];
    const float age = static_cast<float>(now - toast.created);
    const float v = toast_visibility(age, toast.lifetime);
    const ImVec2 at(corner.x + (1 - v) * kToastSlide - kRightMargin,
                    corner.y - (kBottomOffset + kToastStep * static_cast<float>(i)));
    ImGui::SetNextWindowPos(at, ImGuiCond_Always, ImVec2(1, 1));
    ImGui::SetNextWindowContentSize(ImVec2(kToastWidth, 0));  // full width with short texts
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, v);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 14));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, p.rounding + 2);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 8));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_vec4(p.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, im_vec4(toast.ok ? p.ok : p.err));
    // The area belongs to a slot, not to a toast.
    const std::string id = "##toast" + std::to_string(i);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin(id.c_str(), nullptr, kFlags)) {
      // Above the panels, beneath every other window: a card never covers a window's buttons.
      place_above_panels(ImGui::GetCurrentWindow());
      draw_shadow_behind_window({ImVec2(0, 6), 18, 0, Color{0, 0, 0, static_cast<std::uint8_t>(90 * v)}});
      toast_card(toast, p, close, i, age, actions);
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(5);
  }
  if (close && *close < toasts.size()) toasts.erase(toasts.begin() + static_cast<std::ptrdiff_t>(*close));
}

}  // namespace kvd::ui
