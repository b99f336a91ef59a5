#pragma once
// Apart from the window's code: Xlib's macros (None, Bool, Status) would clash there.
#include <optional>

struct GLFWwindow;

namespace kvd {

struct FrameExtents {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The frame the window manager last said it puts around `window` (its
// _NET_FRAME_EXTENTS), read on GLFW's connection: the X server answers at once,
// whatever the window's state. Nothing when the manager set none.
std::optional<FrameExtents> x11_frame_extents(GLFWwindow* window);

}  // namespace kvd
