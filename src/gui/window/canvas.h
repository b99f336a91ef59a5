#pragma once
// Where the window's frames are rendered: a texture of our own that keeps the
// picture, so a frame fills again only the areas it changed (a software renderer
// spends most of a busy window's time filling pixels). Those areas alone go to
// the screen where GLX can copy parts of the back buffer to it; elsewhere the
// whole picture is copied and swapped. Without framebuffer objects every frame
// is rendered whole.
#include <imgui.h>

#include "gui/theme/color.h"

struct GLFWwindow;
#include "gui/window/damage.h"

namespace kvd {

class Canvas {
 public:
  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // With the window's context current. `whole`: the picture kept, or the one on
  // screen, may be wrong (exposed, a texture changed), or the back buffer must hold
  // all of it. True when the changed areas are on the screen already; otherwise
  // the back buffer holds the picture and the caller swaps.
  bool render(GLFWwindow* window, ImDrawData& data, int width, int height, Color bg, bool whole);
  // The next frame must be rendered and shown whole, at once, whatever it holds:
  // the screen's buffer may not have had the window's size for the last one.
  bool owes_whole_frame() const { return settling_; }
  // With the context current, before it goes.
  void release();

  // The areas the last render filled, for tests; the whole window counts as one.
  const std::vector<Area>& last_areas() const { return last_; }

 private:
  bool ready(int width, int height);
  void fill(ImDrawData& data, const Area& area, int width, int height);

  unsigned int fbo_ = 0, texture_ = 0;
  int width_ = 0, height_ = 0;
  bool unavailable_ = false;
  int copy_parts_ = -1;  // GLX copies parts of the back buffer to the screen: unknown, no, yes
  bool settling_ = false;  // the size changed at the last frame
  DrawHistory history_;
  std::vector<Area> last_;
};

}  // namespace kvd
