#include "gui/window/frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// GLFW's own, declared here to keep its native header (and its Xlib) out.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace kvd {

std::optional<FrameExtents> x11_frame_extents(GLFWwindow* window) {
  Display* dpy = glfwGetX11Display();
  if (!dpy) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<FrameExtents> out;
  if (XGetWindowProperty(dpy, glfwGetX11Window(window), XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && items == 4) {
    // Format 32 comes as longs: left, right, top, bottom.
    const auto* v = reinterpret_cast<const long*>(data);
    out = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3])};
  }
  if (data) XFree(data);
  return out;
}

}  // namespace kvd
