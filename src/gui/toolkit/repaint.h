#pragma once
// Frames are drawn only when something asks for one: input, a wake from another
// thread, or a deadline that an animation or a timer asked for. An idle window
// draws nothing.
#include <imgui.h>

#include <optional>

namespace kvd {

class RepaintScheduler {
 public:
  // Times are in ImGui's clock (ImGui::GetTime()).
  void request_now();
  void request_at(double time);
  void request_after(double seconds);
  // The earliest time asked for since the last clear().
  std::optional<double> next() const { return next_; }
  void clear() { next_.reset(); }

 private:
  std::optional<double> next_;
};

// The scheduler of the user-interface thread.
RepaintScheduler& repaint();

// 0..1, moving linearly toward `value` over `seconds` under `id`, starting at
// the value on the first call; asks for frames while it moves.
float animate_bool(ImGuiID id, bool value, float seconds);

}  // namespace kvd
