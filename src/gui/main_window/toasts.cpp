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

// A window of its own (not a toast, a panel's host that never comes forward, or a
// child, popup or tooltip) that was drawn this frame.
bool hosted(const ImGuiWindow* w) {
  constexpr ImGuiWindowFlags kNotAWindow = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                           ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoBringToFrontOnFocus;
  return w->Active && !(w->Flags & kNotAWindow) && !is_toast(w);
}

// Right behind the backmost window shown this frame, so above the panels.
void place_above_panels(ImGuiWindow* toast) {
  for (ImGuiWindow* w : GImGui->Windows) {  // back to front
    if (w == toast || !hosted(w)) continue;
    ImGui::BringWindowToDisplayBehind(toast, w);
    return;
  }
  ImGui::BringWindowToDisplayFront(toast);
}

// Right in front of `over`: behind whatever lies in front of it (its popups too).
void place_above(ImGuiWindow* toast, const ImGuiWindow* over) {
  auto& windows = GImGui->Windows;
  bool past = false;
  for (ImGuiWindow* w : windows) {
    if (w == over) {
      past = true;
      continue;
    }
    if (!past || w == toast || is_toast(w) || !w->Active || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
    ImGui::BringWindowToDisplayBehind(toast, w);
    return;
  }
  ImGui::BringWindowToDisplayFront(toast);
}

std::size_t toast_key(const app::Toast& t) {
  const std::size_t h = std::hash<std::string>{}(t.text) * 31 + std::hash<std::string>{}(t.detail);
  return h * 31 + std::hash<double>{}(t.created);
}

// The window the card was raised over, learnt when the card is first drawn: the one
// with the keyboard focus then, unless it only just opened (no cause of the card).
const ImGuiWindow* raised_over(ToastLayers& layers, const app::Toast& toast) {
  const std::size_t key = toast_key(toast);
  for (const auto& r : layers.raised)
    if (r.toast == key) {
      ImGuiWindow* w = ImGui::FindWindowByID(r.window);
      return w && hosted(w) ? w : nullptr;
    }
  const ImGuiWindow* focused = GImGui->NavWindow ? GImGui->NavWindow->RootWindow : nullptr;
  if (focused && (!hosted(focused) || focused->Appearing)) focused = nullptr;
  layers.raised.push_back({key, focused ? focused->ID : 0});
  return focused;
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
  if (frameless_button("\u2715##close", p.sub, ImVec2(2, 0))) close = index;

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

void draw_toasts(app::App& app, const Palette& p, Actions& actions, ToastLayers& layers) {
  auto& toasts = app.toasts;
  if (toasts.size() > kToastsShown) toasts.erase(toasts.begin(), toasts.end() - kToastsShown);
  std::erase_if(layers.raised, [&](const ToastLayers::Raised& r) {
    return std::ranges::none_of(toasts, [&](const app::Toast& t) { return toast_key(t) == r.toast; });
  });
  std::vector<const ImGuiWindow*> over;
  for (const app::Toast& t : toasts) over.push_back(raised_over(layers, t));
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
      // Above the panels and beneath the windows, where a card never covers a
      // window's buttons; a card raised over a window lies above it, to be read.
      if (over[i]) place_above(ImGui::GetCurrentWindow(), over[i]);
      else place_above_panels(ImGui::GetCurrentWindow());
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
