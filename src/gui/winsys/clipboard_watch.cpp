#include "gui/winsys/clipboard_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace kvd::winsys {
namespace {

using Clock = std::chrono::steady_clock;
using Other = std::function<void(XEvent&)>;

// Far more than the program keeps of a text; the rest of a larger one is drained unkept.
constexpr std::size_t kMostBytes = std::size_t{16} << 20;
// A text sent in steps ends after this, however many steps the owner still sends.
constexpr std::chrono::seconds kTransferLimit{10};

// STRING is Latin-1.
std::string latin1_to_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct ReadResult {
  bool answered = false;  // false: the owner did not answer in time, or the read was stopped
  std::optional<std::string> text;
};

// Reads the clipboard's text through a window of its own on `dpy`. Each request
// carries a server time of its own, so an answer that comes after its request was
// given up is told apart from the next request's.
class Reader {
 public:
  explicit Reader(Display* dpy)
      : dpy_(dpy), clipboard_(XInternAtom(dpy, "CLIPBOARD", False)), utf8_(XInternAtom(dpy, "UTF8_STRING", False)),
        incr_(XInternAtom(dpy, "INCR", False)), property_(XInternAtom(dpy, "KVD_CLIPBOARD", False)),
        stamp_(XInternAtom(dpy, "KVD_CLIPBOARD_TIME", False)),
        window_(XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)) {
    XSelectInput(dpy, window_, PropertyChangeMask);
  }
  ~Reader() { XDestroyWindow(dpy_, window_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Atom clipboard() const { return clipboard_; }

  // Events that are not the read's own go to `other`; `stop_fd` readable ends it at once.
  ReadResult read(const Other& other, int stop_fd) {
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return {true, std::nullopt};
    const std::optional<Time> time = server_time(other, stop_fd);
    if (!time) return {};
    for (const Atom target : {utf8_, static_cast<Atom>(XA_STRING)}) {
      XDeleteProperty(dpy_, window_, property_);
      XConvertSelection(dpy_, clipboard_, target, property_, window_, *time);
      XEvent e;
      const auto answer = [&](const XEvent& ev) {
        return ev.type == SelectionNotify && ev.xselection.requestor == window_ &&
               ev.xselection.selection == clipboard_ &&
               (ev.xselection.time == *time || ev.xselection.time == CurrentTime);
      };
      if (!wait_for(answer, Clock::now() + kClipboardAnswerLimit, e, other, stop_fd)) return {};
      if (e.xselection.property == None) continue;  // no text of this kind
      Atom type = None;
      std::optional<std::string> text = take(type, other, stop_fd);
      if (!text) return {};
      // As the answer says it is, whatever was asked for: some owners answer
      // every kind with the one they have.
      if (type == XA_STRING) *text = latin1_to_utf8(*text);
      return {true, std::move(text)};
    }
    return {true, std::nullopt};
  }

 private:
  template <class Match>
  bool wait_for(const Match& match, Clock::time_point deadline, XEvent& e, const Other& other, int stop_fd) {
    for (;;) {
      while (XPending(dpy_) > 0) {
        XNextEvent(dpy_, &e);
        if (match(e)) return true;
        if (other) other(e);
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      if (fds[1].revents) return false;
    }
  }

  // The server's time now: the stamp of an empty change to a property of ours.
  std::optional<Time> server_time(const Other& other, int stop_fd) {
    XChangeProperty(dpy_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    const auto stamped = [&](const XEvent& ev) {
      return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == stamp_;
    };
    if (!wait_for(stamped, Clock::now() + kClipboardAnswerLimit, e, other, stop_fd)) return std::nullopt;
    return e.xproperty.time;
  }

  // The answer's bytes, taken in steps when the owner sends them so (INCR: each
  // step is asked for by deleting the last); nothing when the owner stops sending.
  std::optional<std::string> take(Atom& type, const Other& other, int stop_fd) {
    std::string out;
    type = get(out);
    if (type != incr_) return out;
    out.clear();
    const auto end = Clock::now() + kTransferLimit;
    for (;;) {
      XEvent e;
      const auto step = [&](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == property_ &&
               ev.xproperty.state == PropertyNewValue;
      };
      if (!wait_for(step, std::min(end, Clock::now() + kClipboardAnswerLimit), e, other, stop_fd))
        return std::nullopt;
      std::string chunk;
      type = get(chunk);
      if (chunk.empty()) return out;
      if (out.size() < kMostBytes) out.append(chunk, 0, kMostBytes - out.size());
    }
  }

  // Takes the property (deleted after, which asks an INCR owner for its next step); its type.
  Atom get(std::string& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, window_, property_, 0, static_cast<long>(kMostBytes / 4), False, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success)
      type = None;
    if (data && format == 8) out.assign(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    XDeleteProperty(dpy_, window_, property_);
    XFlush(dpy_);
    return type;
  }

  Display* dpy_;
  Atom clipboard_, utf8_, incr_, property_, stamp_;
  Window window_;
};

}  // namespace

struct ClipboardWatch::Impl {
  Display* dpy = nullptr;
  int event_base = 0;
  int stop_fd = -1, ask_fd = -1;
  std::atomic<bool> stopping{false};
  std::function<void()> changed;
  std::unique_ptr<Reader> reader;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable answered_cv;
  Change last;               // the last read
  bool fresh = false;        // last.text is what the clipboard holds now
  std::uint64_t asked = 0;   // reads asked for by callers
  std::uint64_t answered = 0;

  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      std::uint64_t one = 1;
      (void)!write(stop_fd, &one, sizeof one);
      thread.join();
    }
    reader.reset();
    if (dpy) XCloseDisplay(dpy);
    if (stop_fd >= 0) close(stop_fd);
    if (ask_fd >= 0) close(ask_fd);
  }

  void run(std::atomic<std::uint32_t>& published) {
    std::uint32_t seen = 0;  // changes the server reported
    bool unread = false;     // one of them not read yet
    const Other note = [&](XEvent& e) {
      if (e.type != event_base + XFixesSelectionNotify) return;
      ++seen;
      unread = true;
      std::lock_guard lock(mutex);
      fresh = false;
    };
    std::uint64_t done = 0;
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        note(e);
      }
      std::uint64_t asks = 0;
      {
        std::lock_guard lock(mutex);
        asks = asked;
      }
      if (unread || asks > done) {
        unread = false;
        const std::uint32_t reading = seen;
        ReadResult result = reader->read(note, stop_fd);
        if (stopping) return;
        {
          std::lock_guard lock(mutex);
          last = {reading, std::move(result.text)};
          fresh = result.answered && !unread;
          answered = done = asks;
        }
        answered_cv.notify_all();
        if (published.exchange(reading, std::memory_order_acq_rel) != reading && changed) changed();
        continue;
      }
      pollfd fds[3] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_fd, POLLIN, 0}, {ask_fd, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (fds[2].revents) {
        std::uint64_t n = 0;
        (void)!::read(ask_fd, &n, sizeof n);
      }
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
  impl->ask_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0 || impl->ask_fd < 0) return nullptr;
  impl->changed = std::move(changed);
  impl->reader = std::make_unique<Reader>(impl->dpy);
  // The owner leaving takes the text with it: the clipboard changed then too.
  XFixesSelectSelectionInput(impl->dpy, DefaultRootWindow(impl->dpy), impl->reader->clipboard(),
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

ClipboardWatch::Change ClipboardWatch::last_change() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last;
}

std::optional<std::string> ClipboardWatch::read(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->fresh) return impl_->last.text;
  const std::uint64_t mine = ++impl_->asked;
  std::uint64_t one = 1;
  (void)!write(impl_->ask_fd, &one, sizeof one);
  if (!impl_->answered_cv.wait_for(lock, limit, [&] { return impl_->answered >= mine; })) return std::nullopt;
  return impl_->last.text;
}

std::optional<std::string> read_clipboard_text() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<std::string> text = Reader(dpy).read({}, -1).text;
  XCloseDisplay(dpy);
  return text;
}

}  // namespace kvd::winsys
