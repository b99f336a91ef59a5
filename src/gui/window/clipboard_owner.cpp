#include "gui/window/clipboard_owner.h"

#include <X11/Xlib.h>

// GLFW's own, declared here to keep its native header (and its Xlib) out.
extern "C" Display* glfwGetX11Display(void);

namespace kvd {

unsigned long x11_clipboard_owner() {
  Display* dpy = glfwGetX11Display();
  if (!dpy) return 0;
  return XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False));
}

}  // namespace kvd
