/*
 * Keeps the earliest time at which a frame is wanted and steps animations that ask for the next
 * frame until they arrive.
 */
#include "gui/toolkit/repaint.h"

#include <imgui_internal.h>

#include <algorithm>

namespace kvd {

void RepaintScheduler::request_now() { request_at(ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0); }

void RepaintScheduler::request_at(double time) { next_ = next_ ? std::min(*next_, time) : time; }

void RepaintScheduler::request_after(double seconds) {
  request_at((ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0) + seconds);
}

RepaintScheduler& repaint() {
  static RepaintScheduler scheduler;
  return scheduler;
}

float animate_bool(ImGuiID id, bool value, float seconds) {
  ImGuiStorage* store = ImGui::GetStateStorage();
  // A separate flag tells a first call from a stored 0, so a control first seen switched on starts
  // at 1 without moving.
  const ImGuiID seen = ImHashStr("##animated", 0, id);
  const float target = value ? 1.0f : 0.0f;
  if (!store->GetBool(seen)) {
    store->SetBool(seen, true);
    store->SetFloat(id, target);
    return target;
  }
  float t = store->GetFloat(id, target);
  // With 0.2 seconds and frames of 0.05, the step is 0.25 and the way takes four frames; 0 seconds
  // jumps at once.
  const float step = seconds > 0 ? ImGui::GetIO().DeltaTime / seconds : 1.0f;
  t = target > t ? std::min(target, t + step) : std::max(target, t - step);
  store->SetFloat(id, t);
  if (t != target) repaint().request_now();
  return t;
}

}  // namespace kvd
