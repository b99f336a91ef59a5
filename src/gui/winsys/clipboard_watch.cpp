#include "gui/winsys/clipboard_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kvd::winsys {

struct ClipboardWatch::Impl {
  Display* dpy = nullptr;
  int event_base = 0;
  int stop_fd = -1;
  std::function<void()> changed;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!write(stop_fd, &one, sizeof one);
      thread.join();
    }
    if (dpy) XCloseDisplay(dpy);
    if (stop_fd >= 0) close(stop_fd);
  }

  void run(std::atomic<std::uint32_t>& sequence) {
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      bool seen = false;
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == event_base + XFixesSelectionNotify) {
          sequence.fetch_add(1, std::memory_order_acq_rel);
          seen = true;
        }
      }
      if (seen && changed) changed();
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }
};

std::unique_ptr<ClipboardWatch> ClipboardWatch::start(std::function<void()> changed) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (!impl->dpy) return nullptr;
  int error_base = 0;
  if (!XFixesQueryExtension(impl->dpy, &impl->event_base, &error_base)) return nullptr;
  int major = 0, minor = 0;
  if (!XFixesQueryVersion(impl->dpy, &major, &minor) || major < 1) return nullptr;
  impl->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) return nullptr;
  impl->changed = std::move(changed);
  // The owner leaving takes the text with it: the clipboard changed then too.
  XFixesSelectSelectionInput(impl->dpy, DefaultRootWindow(impl->dpy), XInternAtom(impl->dpy, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(impl->dpy, False);
  std::unique_ptr<ClipboardWatch> watch(new ClipboardWatch);
  Impl* raw = impl.get();
  watch->impl_ = std::move(impl);
  ClipboardWatch* self = watch.get();
  raw->thread = std::thread([raw, self] { raw->run(self->sequence_); });
  return watch;
}

ClipboardWatch::~ClipboardWatch() = default;

}  // namespace kvd::winsys
