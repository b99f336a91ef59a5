/*
 * Decides whether an item fits on the current line by moving there first and measuring the room
 * left, and computes button widths for that test.
 */
#include "gui/toolkit/flow.h"

namespace kvd {

bool beside_or_under(float width, float under_x, float spacing) {
  ImGui::SameLine(0, spacing);
  if (ImGui::GetContentRegionAvail().x >= width) return true;
  // Leaves the line that SameLine resumed, so the item starts below it.
  ImGui::NewLine();
  if (under_x >= 0) ImGui::SetCursorPosX(under_x);
  return false;
}

float button_width(std::string_view label) {
  const char* begin = label.data();
  const char* end = begin + label.size();
  return ImGui::CalcTextSize(begin, end, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

}  // namespace kvd
