/*
 * Fits the window about to begin into the main viewport's work area. It works out the size and
 * position that ImGui is going to use, from the pending SetNextWindow* data or else from the
 * window's last state, clamps both, and queues a correction where the result differs. Because it
 * reads the pending data, it has to run after the caller's own SetNextWindow* calls.
 */
#include "gui/toolkit/placement.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace kvd {
namespace {

// Whether a condition of SetNextWindow* takes effect at this Begin.
bool takes_effect(ImGuiCond cond, const ImGuiWindow* w) {
  if (!w || cond == ImGuiCond_None || (cond & ImGuiCond_Always)) return true;
  // For a window that exists, Once and FirstUseEver count as spent.
  return (cond & ImGuiCond_Appearing) && !w->WasActive;
}

}  // namespace

void keep_next_window_inside(std::string_view name) {
  ImGuiContext& g = *GImGui;
  ImGuiNextWindowData& next = g.NextWindowData;
  ImGuiWindow* w = ImGui::FindWindowByName(std::string(name).c_str());
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 area_min = vp->WorkPos, area_size = vp->WorkSize;

  ImVec2 size = w ? w->SizeFull : ImVec2(0, 0);
  const bool size_given = (next.Flags & ImGuiNextWindowDataFlags_HasSize) && takes_effect(next.SizeCond, w);
  if (size_given) {
    if (next.SizeVal.x > 0) size.x = next.SizeVal.x;
    if (next.SizeVal.y > 0) size.y = next.SizeVal.y;
  }
  if (size.x <= 0 || size.y <= 0) return;  // a new window that fits itself: known next frame

  ImVec2 least = g.Style.WindowMinSize;
  if (next.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint)
    least = ImMax(least, next.SizeConstraintRect.Min);
  const bool fits_content = w && (w->Flags & ImGuiWindowFlags_AlwaysAutoResize);
  ImVec2 fitted = size;
  if (!fits_content) {
    // The least size wins over the area: with an area 300 wide and a least width of 400, the
    // result is 400.
    fitted.x = std::max(std::min(size.x, area_size.x), least.x);
    fitted.y = std::max(std::min(size.y, area_size.y), least.y);
  }

  const bool pos_given = (next.Flags & ImGuiNextWindowDataFlags_HasPos) && takes_effect(next.PosCond, w);
  ImVec2 pos = w ? w->Pos : area_min + ImVec2(60, 60);  // where ImGui puts a new window
  // The pivot is applied to the fitted size: pivot 0.5 and width 400 put the left edge 200 left of
  // PosVal.
  if (pos_given) pos = next.PosVal - next.PosPivotVal * fitted;
  ImVec2 kept;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires; a window wider than the area then starts at its left edge.
  kept.x = std::clamp(pos.x, area_min.x, std::max(area_min.x, area_min.x + area_size.x - fitted.x));
  kept.y = std::clamp(pos.y, area_min.y, std::max(area_min.y, area_min.y + area_size.y - fitted.y));

  if (fitted.x != size.x || fitted.y != size.y) ImGui::SetNextWindowSize(fitted, ImGuiCond_Always);
  if (kept.x != pos.x || kept.y != pos.y)
    ImGui::SetNextWindowPos(ImFloor(kept), ImGuiCond_Always);
}

}  // namespace kvd
