#pragma once
// Drives an ImGui context without a window: every frame gets the display size,
// the time step, the mouse and the keys set here through ImGui's io, and the UI
// runs inside one window covering the display. A new window draws nothing on
// its first frame, so checks run at least two frames.
#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>

namespace kvd::test {

class FrameDriver {
 public:
  // system_fonts: the toolkit's fontconfig fonts (those the program starts with in
  // `lang`) in place of ImGui's built-in one.
  explicit FrameDriver(ImVec2 display = {800, 600}, bool system_fonts = false, std::string_view lang = "en");
  ~FrameDriver();
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  using Ui = std::function<void()>;
  void frame(const Ui& ui);
  void frames(int n, const Ui& ui);
  // Frames of `ui`, then of every window that scrolls at each of its pages in
  // turn from its top, with `look` after each: what lies below the fold is drawn too.
  void frames_at_every_scroll(const Ui& ui, const std::function<void()>& look);

  void set_step(float seconds) { step_ = seconds; }  // the next frames' time step
  // Off: the UI begins its own windows (a whole main window) with no host around it.
  void set_host_window(bool on) { host_window_ = on; }
  void move_mouse(ImVec2 at);
  void press(int button = 0);
  void release(int button = 0);
  // Moves there, presses and releases, a frame for each step.
  void click(ImVec2 at, const Ui& ui);
  // Presses at `from`, moves `dx` points right one point a frame and lets go;
  // `during` (if any) runs after every frame of the move.
  void drag(ImVec2 from, int dx, const Ui& ui, const std::function<void()>& during = {});
  void key(ImGuiKey key, bool down);

  double time() const;
  ImGuiContext* context() const { return context_; }
  // The colour (straight alpha) of the last solid triangle drawn over `at` in the
  // last frame; text and textures are skipped.
  std::optional<ImU32> fill_at(ImVec2 at) const;
  // The box around every vertex of the last frame's draw lists with this colour.
  std::optional<std::pair<ImVec2, ImVec2>> bounds_of(ImU32 colour) const;

 private:
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  float step_ = 1.0f / 60.0f;
  bool host_window_ = true;
};

}  // namespace kvd::test
