#include "gui/main_window/panels.h"

#include <algorithm>
#include <cmath>

#include "gui/toolkit/cursors.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

enum class Edge { Top, Bottom, Right, None };

// Draws `body` in a child window over `rect`; gives the content's height.
float panel_child(const char* id, const ImRect& rect, const PanelFrame& look, Edge inner, bool resizing,
                  const std::function<void()>& body) {
  ImGui::SetCursorScreenPos(rect.Min);
  // A menu bar sits above the window's padding: its margins are the bar's own
  // offset (which ImGui widens to the item spacing), and the window pads nothing
  // more under it.
  const bool menu_bar = (look.flags & ImGuiWindowFlags_MenuBar) != 0;
  if (menu_bar) GImGui->NextWindowData.MenuBarOffsetMinVal = look.margin;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, menu_bar ? ImVec2(look.margin.x, 0) : look.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      menu_bar ? ImVec2(look.margin.x, ImGui::GetStyle().ItemSpacing.y) : ImGui::GetStyle().ItemSpacing);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
  // A menu bar gets no line of its own under it: the panel's edge is the one line.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, im_u32(look.fill));
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_AlwaysUseWindowPadding |
      (look.scrolls ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::BeginChild(id, rect.GetSize(), false, flags | look.flags);
  GImGui->NextWindowData.MenuBarOffsetMinVal = ImVec2(0, 0);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(5);
  body();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // From the window's top: a menu bar above the content counts too.
  float content = w->DC.CursorMaxPos.y - w->Pos.y + look.margin.y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(rect.Min, rect.Max, false);
  if (look.stroke > 0) dl->AddRect(rect.Min, rect.Max, im_u32(look.stroke_color), 0, 0, look.stroke);
  ImU32 line = ImGui::GetColorU32(resizing ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator);
  switch (inner) {
    case Edge::Top: dl->AddLine(rect.Min, ImVec2(rect.Max.x, rect.Min.y), line); break;
    case Edge::Bottom: dl->AddLine(ImVec2(rect.Min.x, rect.Max.y - 1), ImVec2(rect.Max.x, rect.Max.y - 1), line); break;
    case Edge::Right: dl->AddLine(ImVec2(rect.Max.x - 1, rect.Min.y), ImVec2(rect.Max.x - 1, rect.Max.y), line); break;
    case Edge::None: break;
  }
  dl->PopClipRect();
  ImGui::EndChild();
  return content;
}

// A change of the content's height asks for the frame that shows it; ImGui
// rounds window places, so a change below a point is none.
void refit(float& height, float content) {
  content = std::max(content, kMinPanelHeight);
  if (std::abs(content - height) < 1) return;
  height = content;
  repaint().request_now();
}

// The way an edge at its limit can still move: a left panel grows east from its
// least width; a bottom panel (sign -1) grows north from its least height.
ResizeArrow one_way_arrow(const PanelSize& size, bool vertical, float sign) {
  const bool least = size.size <= size.min, most = size.size >= size.max;
  if (least == most) return ResizeArrow::none;
  const bool grows_forward = (sign > 0) == least;  // toward larger x or y
  if (vertical) return grows_forward ? ResizeArrow::south : ResizeArrow::north;
  return grows_forward ? ResizeArrow::east : ResizeArrow::west;
}

// The drag zone over a resizable panel's edge, a child of its own so that it
// lies above both panels it separates; the new extent is measured from `origin`
// along the axis (`sign` -1: growing toward the origin's smaller side).
void edge_handle(const char* id, PanelSize& size, ImRect zone, bool vertical, float origin, float sign) {
  ImGui::SetCursorScreenPos(zone.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(id, zone.GetSize(), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  ImGui::InvisibleButton("##edge", zone.GetSize());
  bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
  if (hot != size.hot) repaint().request_now();
  size.hot = hot;
  if (ImGui::IsItemActive()) {
    ImVec2 mouse = ImGui::GetIO().MousePos;
    float wanted = std::clamp(sign * ((vertical ? mouse.y : mouse.x) - origin), size.min, size.max);
    if (wanted != size.size) repaint().request_now();
    size.size = wanted;
  }
  // At a limit the edge moves only one way, and the arrow says which.
  if (hot) {
    ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
    if (const ResizeArrow arrow = one_way_arrow(size, vertical, sign); arrow != ResizeArrow::none)
      want_resize_arrow(arrow);
  }
  ImGui::EndChild();
}

constexpr float kGrip = 4;  // half the drag zone

}  // namespace

ImRect PanelLayout::top(const char* id, float& height, float expected, const PanelFrame& look,
                        const std::function<void()>& body) {
  if (height <= 0) height = std::max(expected, kMinPanelHeight);
  ImRect r(free_.Min, ImVec2(free_.Max.x, free_.Min.y + height));
  refit(height, panel_child(id, r, look, Edge::Bottom, false, body));
  free_.Min.y = r.Max.y;
  return r;
}

ImRect PanelLayout::bottom(const char* id, float& height, float expected, const PanelFrame& look,
                           const std::function<void()>& body) {
  if (height <= 0) height = std::max(expected, kMinPanelHeight);
  ImRect r(ImVec2(free_.Min.x, free_.Max.y - height), free_.Max);
  refit(height, panel_child(id, r, look, Edge::Top, false, body));
  free_.Max.y = r.Min.y;
  return r;
}

ImRect PanelLayout::bottom_resizable(const char* id, PanelSize& size, const PanelFrame& look,
                                     const std::function<void()>& body) {
  size.size = size.clamped();
  ImRect r(ImVec2(free_.Min.x, free_.Max.y - size.size), free_.Max);
  grips_.push_back({id, &size, ImRect(ImVec2(r.Min.x, r.Min.y - kGrip), ImVec2(r.Max.x, r.Min.y + kGrip)), true,
                    free_.Max.y, -1});
  panel_child(id, r, look, Edge::Top, size.hot, body);
  free_.Max.y = r.Min.y;
  return r;
}

ImRect PanelLayout::left_resizable(const char* id, PanelSize& size, const PanelFrame& look,
                                   const std::function<void()>& body) {
  size.size = size.clamped();
  ImRect r(free_.Min, ImVec2(free_.Min.x + size.size, free_.Max.y));
  grips_.push_back({id, &size, ImRect(ImVec2(r.Max.x - kGrip, r.Min.y), ImVec2(r.Max.x + kGrip, r.Max.y)), false,
                    free_.Min.x, 1});
  panel_child(id, r, look, Edge::Right, size.hot, body);
  free_.Min.x = r.Max.x;
  return r;
}

ImRect PanelLayout::central(const char* id, const PanelFrame& look, const std::function<void()>& body) {
  ImRect r = free_;
  panel_child(id, r, look, Edge::None, false, body);
  return r;
}

void PanelLayout::finish() {
  for (const Grip& g : grips_) {
    ImGui::PushID(g.id);
    edge_handle("##grip", *g.size, g.zone, g.vertical, g.origin, g.sign);
    ImGui::PopID();
  }
  grips_.clear();
}

}  // namespace kvd::ui
