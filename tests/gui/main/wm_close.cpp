/*
 * Opens its own short-lived display connection and posts the WM_PROTOCOLS client message that asks
 * a window to close itself.
 */
#include "wm_close.h"

#include <X11/Xlib.h>

namespace kvd::test {

bool send_close_request(unsigned long window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &e);
  // Closing the connection flushes the queued event to the server.
  XCloseDisplay(dpy);
  return true;
}

}  // namespace kvd::test
