/*
 * Plays the source side of an XDND drag over its own X connection, so a test can drop data on a
 * window without a mouse. enter stores the target and the offer, takes the selection, announces
 * the types and waits for the target's status; leave or drop must come after it, as they use the
 * stored target. The target fetches the data through selection requests, which are answered only
 * inside the loop that waits for a reply. Data above a size limit goes in pieces, driven by the
 * target's deletions in that same loop.
 */
#include "xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

namespace kvd::test {

// owner points back to the object that holds this one, for the limit incr_above and the records a
// test reads: requested, pieces_sent and missing.
struct XdndSource::Impl {
  XdndSource* owner = nullptr;
  Display* dpy_ = nullptr;
  ::Window win_ = 0, target_ = 0;
  // The constructor fills this with each name used below. Looking up a name not listed there would
  // silently insert None.
  std::map<std::string, Atom> atoms_;
  Offer offer_;
  // The incremental transfer under way: the next piece goes when the target has
  // deleted the property that held the last one; an empty piece ends it.
  struct Incr {
    ::Window requestor = 0;
    Atom property = None, type = None;
    std::string bytes;
    std::size_t sent = 0;
    // Set once the empty piece is out, so that the target's deletion of that piece does not send
    // another.
    bool ended = false;
  };
  std::optional<Incr> incr_;

  void next_piece(const XPropertyEvent& e) {
    if (!incr_ || incr_->ended || e.window != incr_->requestor || e.atom != incr_->property ||
        e.state != PropertyDelete)
      return;
    // The limit is also the piece size. With a limit of 100, 250 bytes go as 100, 100, 50 and then
    // 0; pieces_sent ends at 3, as the empty piece is not counted. The first deletion answered is
    // that of the INCR property itself.
    const std::size_t n = std::min(owner->incr_above, incr_->bytes.size() - incr_->sent);
    XChangeProperty(dpy_, incr_->requestor, incr_->property, incr_->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(incr_->bytes.data() + incr_->sent), static_cast<int>(n));
    XFlush(dpy_);
    incr_->sent += n;
    if (n == 0) {
      incr_->ended = true;
      XSelectInput(dpy_, incr_->requestor, NoEventMask);
    } else {
      ++owner->pieces_sent;
    }
  }

  ::Window window_property(::Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ::Window out = 0;
    if (XGetWindowProperty(dpy_, w, atoms_[name], 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      // A property of another type gives a count of 0, which leaves the result 0. Xlib hands out
      // 32-bit items as longs, which is why the cast to Window fits.
      if (count == 1) out = *reinterpret_cast<::Window*>(data);
      XFree(data);
    }
    return out;
  }

  ::Window receiver(::Window target) {
    ::Window proxy = window_property(target, "XdndProxy");
    // A proxy counts only if it names itself as its own proxy; this rules out a stale property
    // left by a window that is gone.
    if (proxy && window_property(proxy, "XdndProxy") == proxy) return proxy;
    return target;
  }

  void send(const char* type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    // The event names the real target even when it is delivered to the proxy, so the proxy can
    // tell which window is meant.
    e.xclient.window = target_;
    e.xclient.message_type = atoms_[type];
    e.xclient.format = 32;
    long data[5] = {l0, l1, l2, l3, l4};
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(dpy_, receiver(target_), False, NoEventMask, &e);
    XFlush(dpy_);
  }

  void serve(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    // None tells the requestor that the type is refused; it stays so unless an offered type
    // matches.
    reply.xselection.property = None;
    for (const auto& [name, bytes] : offer_) {
      if (XInternAtom(dpy_, name.c_str(), False) != r.target) continue;
      // Property events are selected on the requestor before INCR is written, or its first
      // deletion could be missed and the transfer would stall.
      if (bytes.size() > owner->incr_above) {
        // The size as a lower bound, then pieces as the target takes them.
        XSelectInput(dpy_, r.requestor, PropertyChangeMask);
        const long size = static_cast<long>(bytes.size());
        XChangeProperty(dpy_, r.requestor, r.property, XInternAtom(dpy_, "INCR", False), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        incr_ = Incr{r.requestor, r.property, r.target, bytes, 0, false};
      } else {
        XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      }
      reply.xselection.property = r.property;
      owner->requested.push_back(name);
    }
    // The notice goes out after the property is written, because the target reads the property as
    // soon as it is told.
    XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  // The message of that type sent to our window, serving selection requests meanwhile.
  bool wait_message(const char* type, XClientMessageEvent* out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Events Xlib has already read into its queue no longer show on the socket, so the queue is
      // emptied before poll.
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == SelectionRequest) serve(e.xselectionrequest);
        if (e.type == PropertyNotify) next_piece(e.xproperty);
        if (e.type == ClientMessage && e.xclient.message_type == atoms_[type]) {
          *out = e.xclient;
          return true;
        }
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      // The wait is capped at 100 ms so that the ten-second deadline is checked even when nothing
      // arrives.
      poll(&p, 1, 100);
    }
    owner->missing.push_back(type);
    return false;
  }
};

XdndSource::XdndSource() : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.owner = this;
  i.dpy_ = XOpenDisplay(nullptr);
  // The window is never mapped; it only owns the selection and identifies the source in the
  // messages.
  i.win_ = XCreateSimpleWindow(i.dpy_, DefaultRootWindow(i.dpy_), 0, 0, 1, 1, 0, 0, 0);
  for (const char* n : {"XdndAware", "XdndProxy", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                        "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy"})
    i.atoms_[n] = XInternAtom(i.dpy_, n, False);
}

XdndSource::~XdndSource() {
  XDestroyWindow(impl_->dpy_, impl_->win_);
  XCloseDisplay(impl_->dpy_);
}

unsigned long XdndSource::receiver(unsigned long target) { return impl_->receiver(target); }

bool XdndSource::enter(unsigned long target, const Offer& offer, unsigned long* status_from) {
  Impl& i = *impl_;
  i.target_ = target;
  i.offer_ = offer;
  std::vector<Atom> types;
  for (const auto& [name, bytes] : offer) types.push_back(XInternAtom(i.dpy_, name.c_str(), False));
  XChangeProperty(i.dpy_, i.win_, i.atoms_["XdndTypeList"], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(types.data()), static_cast<int>(types.size()));
  // The selection must be owned before the first message, as the target may ask for data as soon
  // as it hears of the drag.
  XSetSelectionOwner(i.dpy_, i.atoms_["XdndSelection"], i.win_, CurrentTime);
  long l[3] = {0, 0, 0};
  for (std::size_t k = 0; k < types.size() && k < 3; ++k) l[k] = static_cast<long>(types[k]);
  // The top byte is protocol version 5 and the lowest bit says there are more than three types.
  // Four types give 0x05000001, and the target then reads the rest from XdndTypeList.
  i.send("XdndEnter", static_cast<long>(i.win_), (5L << 24) | (types.size() > 3 ? 1 : 0), l[0], l[1], l[2]);
  i.send("XdndPosition", static_cast<long>(i.win_), 0, (20L << 16) | 20, CurrentTime,
         static_cast<long>(i.atoms_["XdndActionCopy"]));
  XClientMessageEvent status{};
  if (!i.wait_message("XdndStatus", &status)) return false;
  if (status_from) *status_from = static_cast<unsigned long>(status.data.l[0]);
  // Bit 0 is the target's acceptance. A false result therefore means either a refusal or no answer
  // in time, and only the latter adds to missing.
  return status.data.l[1] & 1;
}

void XdndSource::leave() { impl_->send("XdndLeave", static_cast<long>(impl_->win_), 0, 0, 0, 0); }

// The data is fetched during this wait, so requested and pieces_sent are complete only once it has
// returned true.
bool XdndSource::drop() {
  impl_->send("XdndDrop", static_cast<long>(impl_->win_), 0, CurrentTime, 0, 0);
  XClientMessageEvent finished{};
  if (!impl_->wait_message("XdndFinished", &finished)) return false;
  return finished.data.l[1] & 1;
}

}  // namespace kvd::test
