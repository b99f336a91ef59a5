/*
 * Takes the X11 CLIPBOARD selection on a connection of its own and watches for requests without
 * replying. The selection stays with the owner's window until another client takes it or the
 * connection closes with the object.
 */
#include "gui/harness/silent_clipboard.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace kvd::test {

struct SilentClipboardOwner::Impl {
  Display* dpy = nullptr;
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);
  }
};

std::unique_ptr<SilentClipboardOwner> SilentClipboardOwner::take() {
  std::unique_ptr<SilentClipboardOwner> owner(new SilentClipboardOwner);
  owner->impl_ = std::make_unique<Impl>();
  Display* dpy = owner->impl_->dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  XSetSelectionOwner(dpy, clipboard, window, CurrentTime);
  // The query waits for the server's reply, so ownership is settled before take() returns. On
  // failure the unique_ptr closes the connection.
  if (XGetSelectionOwner(dpy, clipboard) != window) return nullptr;
  return owner;
}

SilentClipboardOwner::~SilentClipboardOwner() = default;

bool SilentClipboardOwner::asked(std::chrono::milliseconds limit) {
  Display* dpy = impl_->dpy;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at, never answered.
    XEvent e;
    if (XCheckTypedEvent(dpy, SelectionRequest, &e)) return true;
    // Rounding up keeps a remaining fraction of a millisecond from counting as zero and ending the
    // wait early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace kvd::test
