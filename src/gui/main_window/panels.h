#pragma once
// The main window's client area cut into panels, outside in: top and bottom
// panels take the full width, a side panel the height between them, the central
// panel the rest. A panel that fits its content takes the height it needed in
// the last frame; the side and details panels are dragged at their inner edge.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

#include "gui/theme/color.h"

namespace kvd::ui {

struct PanelFrame {
  PanelFrame(ImVec2 margin_, Color fill_, float stroke_ = 0, Color stroke_color_ = {}, ImGuiWindowFlags flags_ = 0)
      : margin(margin_), fill(fill_), stroke(stroke_), stroke_color(stroke_color_), flags(flags_) {}
  ImVec2 margin;       // inner margin, left/right and top/bottom alike
  Color fill;
  float stroke = 0;    // frame stroke width, 0 for none
  Color stroke_color;
  ImGuiWindowFlags flags = 0;  // more child-window flags (a menu bar)
  bool scrolls = false;        // a scroll bar (and the wheel) when the content is taller
};

// A user-sized panel's extent and its limits; the extent survives between frames.
struct PanelSize {
  float size;
  float min, max;
  bool hot = false;  // the edge is hovered or dragged
  float clamped() const { return size < min ? min : size > max ? max : size; }
};

// What the panels of one frame share: the area still free.
class PanelLayout {
 public:
  explicit PanelLayout(ImRect area) : free_(area) {}

  // Fits its content: `height` holds the last frame's content height and is updated;
  // `expected` (the content's height as the caller works it out) serves the first
  // frame, so that a window that just opened needs no second frame to settle.
  ImRect top(const char* id, float& height, float expected, const PanelFrame& look,
             const std::function<void()>& body);
  ImRect bottom(const char* id, float& height, float expected, const PanelFrame& look,
                const std::function<void()>& body);
  // Dragged at the upper edge.
  ImRect bottom_resizable(const char* id, PanelSize& size, const PanelFrame& look, const std::function<void()>& body);
  // Dragged at the right edge.
  ImRect left_resizable(const char* id, PanelSize& size, const PanelFrame& look, const std::function<void()>& body);
  ImRect central(const char* id, const PanelFrame& look, const std::function<void()>& body);
  // After the last panel: the drag zones, above every panel; a drag shows from the next frame on.
  void finish();

  const ImRect& free() const { return free_; }

 private:
  struct Grip {
    const char* id;
    PanelSize* size;
    ImRect zone;
    bool vertical;
    float origin, sign;
  };
  ImRect free_;
  std::vector<Grip> grips_;
};

// The toolkit's smallest panel height.
inline constexpr float kMinPanelHeight = 20;

}  // namespace kvd::ui
