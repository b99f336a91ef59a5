/*
 * Makes a window vanish just after the X server has called it viewable, beside a tiny window
 * manager that can be told to stop answering. The race rests on defining XGetWindowAttributes
 * here: the call goes on to Xlib, and once armed it unmaps the target before handing back the
 * answer, by then stale. The manager publishes its properties first, then leaves its display
 * connection to a thread that answers frame requests until an eventfd wakes it to stop.
 */
#include "unmap_race.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace {

// Taking the pointer out disarms it, so one arming unmaps once even if several threads ask
// together.
std::atomic<Display*> unmapper{nullptr};  // set: armed
std::atomic<Window> target{0};

}  // namespace

// In front of Xlib's own for everyone in this process, GLFW included.
extern "C" Status XGetWindowAttributes(Display* dpy, Window w, XWindowAttributes* out) {
  using Real = Status (*)(Display*, Window, XWindowAttributes*);
  // RTLD_NEXT finds the definition after this one; calling by name would recurse.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XGetWindowAttributes"));
  const Status got = real(dpy, w, out);
  if (got && out->map_state == IsViewable && w == target.load()) {
    // The exchange comes last, so a question about another window leaves the trap armed.
    if (Display* other = unmapper.exchange(nullptr)) {
      XUnmapWindow(other, w);
      // Waits until the server has done the unmap, so the caller's next request already meets an
      // unmapped window while `out` still says viewable.
      XSync(other, False);
    }
  }
  return got;
}

namespace kvd::test {

struct SilentManager::Impl {
  Display* dpy = nullptr;
  Window check = 0;
  int stop = -1;
  long extents[4] = {};  // left, right, top, bottom, as the property holds them
  std::atomic<bool> answering{true};
  std::thread thread;

  // The thread is joined before the connection is touched, as both use it.
  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!write(stop, &one, sizeof one);
      thread.join();
    }
    if (dpy) {
      const Window root = DefaultRootWindow(dpy);
      XDeleteProperty(dpy, root, XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False));
      XDeleteProperty(dpy, root, XInternAtom(dpy, "_NET_SUPPORTED", False));
      XDestroyWindow(dpy, check);
      XCloseDisplay(dpy);
    }
    if (stop >= 0) close(stop);
  }

  void run() {
    const Atom request = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom frame = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    for (;;) {
      // Drained before polling: events Xlib has already queued no longer make the socket readable.
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != ClientMessage || e.xclient.message_type != request || !answering) continue;
        // Xlib takes format 32 data as an array of long, whatever the size of long.
        XChangeProperty(dpy, e.xclient.window, frame, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(extents), 4);
        XFlush(dpy);
      }
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
    }
  }
};

std::unique_ptr<SilentManager> SilentManager::start(int left, int top, int right, int bottom) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  impl->stop = eventfd(0, EFD_CLOEXEC);
  if (!impl->dpy || impl->stop < 0) return nullptr;
  // The order changes here: start(3, 20, 4, 5) is stored as 3, 4, 20, 5.
  impl->extents[0] = left;
  impl->extents[1] = right;
  impl->extents[2] = top;
  impl->extents[3] = bottom;
  Display* dpy = impl->dpy;
  const Window root = DefaultRootWindow(dpy);
  impl->check = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  // EWMH wants the property on both windows, each naming the child, to tell a live manager from a
  // leftover.
  for (const Window w : {root, impl->check})
    XChangeProperty(dpy, w, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&impl->check),
                    1);
  const Atom supported[] = {XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False),
                            XInternAtom(dpy, "_NET_FRAME_EXTENTS", False)};
  XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 2);
  // Frame requests are sent to the root window for whoever watches its children.
  XSelectInput(dpy, root, SubstructureNotifyMask);
  // Everything above has reached the server before start() returns, so a window opened next finds
  // a manager.
  XSync(dpy, False);
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<SilentManager>(new SilentManager(std::move(impl)));
}

SilentManager::SilentManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SilentManager::~SilentManager() = default;

void SilentManager::answer(bool on) { impl_->answering = on; }

bool unmap_after_next_viewable_check(GLFWwindow* window) {
  static Display* const other = XOpenDisplay(nullptr);
  if (!other) return false;
  // Set before the connection, since storing that is what arms the trap.
  target = glfwGetX11Window(window);
  unmapper = other;
  return true;
}

}  // namespace kvd::test
