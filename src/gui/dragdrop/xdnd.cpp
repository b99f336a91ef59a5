/*
 * Receives XDND drops for the main window on a private X connection and turns the dragged data
 * into queue items. start() opens the connection, makes a hidden window, names it in window
 * properties and then leaves the connection to one thread in run(). There an enter message sets
 * the source and its types, position messages get a status reply, and a drop starts a chain:
 * next_candidate() asks for one type, the reply arrives through on_selection() or on_property(),
 * and converted() queues an item or moves to the next type. finish() ends the chain and clears its
 * state.
 */
#include "gui/dragdrop/xdnd.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/text.h"

namespace kvd::dragdrop {
namespace {

constexpr long kVersion = 5;

// Reads the low byte first, stops at a NUL and ignores an odd last byte. A surrogate pair becomes
// one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
// its partner becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes) {
  std::u32string cps;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      char32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cps.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        // Together with the loop's own step this passes the four bytes of the pair.
        i += 2;
        continue;
      }
    }
    cps.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return code_points_to_utf8(cps);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string; a "%" without two hex digits after it is kept as it
    // stands. "a%20b" becomes "a b", while "100%" stays the same.
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// file:///path or file://localhost/path; another host's file is not ours to read.
std::optional<std::filesystem::path> local_file(std::string_view uri) {
  if (!starts_with_ascii_nocase(uri, "file://")) return std::nullopt;
  std::string_view rest = uri.substr(7);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !iequals(host, "localhost")) {
    // The call is given one byte less than the buffer, so the name ends in a NUL even when it is
    // cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !iequals(host, name)) return std::nullopt;
  }
  return std::filesystem::path(percent_decode(rest.substr(slash)));
}

// The views point into `text` and are valid only as long as it is. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    i = end + 1;
  }
  return out;
}

}  // namespace

// A position in this list is also the index into Impl::type_atoms and the value kept in
// Impl::candidates, so the order here decides which offered type is asked for first.
const std::vector<OfferedType>& accepted_types() {
  // A browser's link first, then a list of addresses or files, then plain text.
  static const std::vector<OfferedType> types = {
      {"text/x-moz-url", OfferedType::Kind::MozUrl},
      {"text/uri-list", OfferedType::Kind::UriList},
      {"text/plain;charset=utf-8", OfferedType::Kind::Utf8Text},
      {"UTF8_STRING", OfferedType::Kind::Utf8Text},
      {"text/plain", OfferedType::Kind::Utf8Text},
      {"STRING", OfferedType::Kind::Latin1Text},
      {"TEXT", OfferedType::Kind::Latin1Text},
  };
  return types;
}

std::optional<app::DroppedItem> item_from_bytes(OfferedType::Kind kind, std::string_view bytes) {
  std::string text;
  switch (kind) {
    case OfferedType::Kind::MozUrl: {
      // "address\ntitle" in UTF-16: the address is what was dropped.
      std::string all = utf16le_to_utf8(bytes);
      text = all.substr(0, all.find('\n'));
      break;
    }
    case OfferedType::Kind::UriList: {
      std::vector<std::filesystem::path> files;
      std::string others;
      std::size_t entries = 0;
      for (std::string_view line : lines_of(bytes)) {
        line = trim_ascii(line);
        // Blank and comment lines are not entries, so a list of nothing else yields no item.
        if (line.empty() || line.front() == '#') continue;
        ++entries;
        if (auto file = local_file(line)) {
          // A file past the limit is left out, but it still counts as an entry and does not turn
          // the list into text.
          if (files.size() < app::kMaxDroppedFiles) files.push_back(std::move(*file));
        } else {
          others += std::string(line) + "\n";
        }
      }
      if (entries == 0) return std::nullopt;
      // Files from a file manager; anything else is a list of addresses.
      if (others.empty()) return app::DroppedFiles{std::move(files)};
      text = utf8_lossy(others);
      break;
    }
    case OfferedType::Kind::Utf8Text:
      // The text ends at the first NUL; without one, find() gives npos and all the bytes are
      // taken.
      text = utf8_lossy(bytes.substr(0, bytes.find('\0')));
      break;
    case OfferedType::Kind::Latin1Text:
      // A Latin-1 byte is its own code point: 0xE9 becomes U+00E9, two bytes in UTF-8.
      for (char c : bytes.substr(0, bytes.find('\0'))) append_utf8(text, static_cast<unsigned char>(c));
      break;
  }
  if (trim_unicode_space(text).empty()) return std::nullopt;
  return app::DroppedText{std::move(text)};
}

// Once the thread runs, it alone uses the connection and the drag state below, so they need no
// lock; the destructor touches them again only after the join.
struct XdndReceiver::Impl {
  Display* dpy = nullptr;
  Window target = 0;  // the main window, as the messages name it
  Window proxy = 0;
  // An eventfd: one write makes it readable and wakes the poll() in run().
  int stop_fd = -1;
  std::shared_ptr<app::DropQueue> queue;
  std::thread thread;

  Atom aware, proxy_atom, enter, position, status, leave, drop, finished, selection, type_list, action_copy,
      incr, property;
  std::vector<Atom> type_atoms;  // accepted_types() in order

  // The drag now over the window.
  Window source = 0;
  long source_version = 0;
  std::vector<Atom> offered;
  bool accepted = false;
  // The drop being read: the candidates left to try, and an incremental transfer.
  std::vector<std::size_t> candidates;
  Time drop_time = CurrentTime;
  bool incremental = false;
  std::string incoming;

  // The thread must end first, since it uses the same connection and window. The main window's
  // XdndProxy goes before the proxy itself, so that new drags are not sent to a destroyed window.
  // A start() that gave up halfway is undone here too: the checks skip a thread, display or
  // descriptor that was never made.
  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!write(stop_fd, &one, sizeof one);
      thread.join();
    }
    if (dpy) {
      XDeleteProperty(dpy, target, proxy_atom);
      XDestroyWindow(dpy, proxy);
      XCloseDisplay(dpy);
    }
    if (stop_fd >= 0) close(stop_fd);
  }

  void send(Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy, to, False, NoEventMask, &e);
    XFlush(dpy);
  }

  // Xlib returns 32-bit items as an array of long, the size of an Atom, hence the cast. At most
  // 0x8000 atoms are read. A property that is absent or holds no atoms gives an empty list, and
  // on_enter() then refuses the drag.
  std::vector<Atom> read_type_list(Window from) {
    std::vector<Atom> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, from, type_list, 0, 0x8000, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        out.assign(atoms, atoms + count);
      }
      XFree(data);
    }
    return out;
  }

  void on_enter(const XClientMessageEvent& m) {
    source = static_cast<Window>(m.data.l[0]);
    // The top byte is the source's protocol version, and bit 0 says that the types are in its
    // XdndTypeList property: 0x05000001 is version 5 with such a list.
    source_version = (m.data.l[1] >> 24) & 0xFF;
    offered.clear();
    if (m.data.l[1] & 1) {
      offered = read_type_list(source);
    } else {
      // Otherwise up to three types are in the message itself, with zero in the unused places.
      for (int i = 2; i < 5; ++i)
        if (m.data.l[i]) offered.push_back(static_cast<Atom>(m.data.l[i]));
    }
    // Sources below version 2 are refused: the action and the finished message used here came with
    // version 2.
    accepted = source_version >= 2 && std::any_of(type_atoms.begin(), type_atoms.end(), [&](Atom a) {
                 return std::find(offered.begin(), offered.end(), a) != offered.end();
               });
    queue->set_hovering(accepted);
  }

  // In the reply, bit 0 accepts the drop and bit 1 asks for further position messages: 3 when
  // accepted, 2 when not.
  void on_position(const XClientMessageEvent& m) {
    // Only the source that entered last is answered; after a leave or a finished drop, source is
    // 0.
    if (static_cast<Window>(m.data.l[0]) != source) return;
    // Accepted anywhere over the window; ask for every move (empty rectangle).
    send(source, status, static_cast<long>(target), accepted ? 3 : 2, 0, 0,
         accepted ? static_cast<long>(action_copy) : 0);
  }

  // Tells the source the outcome, then forgets the drop. With no candidates and incremental off,
  // late selection and property events are ignored; with source at 0, a repeated drop message is
  // too.
  void finish(bool ok) {
    if (source && source_version >= 2)
      send(source, finished, static_cast<long>(target), ok ? 1 : 0, ok ? static_cast<long>(action_copy) : 0, 0, 0);
    source = 0;
    candidates.clear();
    incremental = false;
    incoming.clear();
  }

  void on_drop(const XClientMessageEvent& m) {
    if (static_cast<Window>(m.data.l[0]) != source) return;
    queue->set_hovering(false);
    // The request carries the drop's own timestamp, so it concerns the selection as owned at that
    // moment. A version 0 source sends none.
    drop_time = source_version >= 1 ? static_cast<Time>(m.data.l[2]) : CurrentTime;
    // Filled in our order, not the source's: one that offers STRING and text/uri-list gives 1 and
    // 5, so the list is asked for before the plain string.
    candidates.clear();
    for (std::size_t i = 0; i < type_atoms.size(); ++i)
      if (std::find(offered.begin(), offered.end(), type_atoms[i]) != offered.end()) candidates.push_back(i);
    next_candidate();
  }

  // Only sends the request. The answer comes later as a SelectionNotify, with the data in
  // `property` on the proxy. The candidate stays at the front until converted() removes it, so a
  // non-empty list means that a request is pending.
  void next_candidate() {
    if (candidates.empty()) return finish(false);
    XConvertSelection(dpy, selection, type_atoms[candidates.front()], property, proxy, drop_time);
    XFlush(dpy);
  }

  // The bytes of the current candidate arrived (or did not): an item, or the next one.
  void converted(std::optional<std::string> bytes) {
    if (candidates.empty()) return;
    const OfferedType& t = accepted_types()[candidates.front()];
    // Removed before the bytes are tried, so unusable data leads on to the next type and not to
    // the same one again.
    candidates.erase(candidates.begin());
    if (bytes) {
      if (auto item = item_from_bytes(t.kind, *bytes)) {
        queue->push(std::move(*item));
        return finish(true);
      }
    }
    next_candidate();
  }

  // Reads in steps of 0x40000 four-byte units (1 MiB), then deletes the property. In an
  // incremental transfer that deletion is what tells the source to write the next piece. A failed
  // read returns nothing.
  std::optional<std::string> take_property(Atom* type_out) {
    std::string out;
    long offset = 0;
    for (;;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, proxy, property, offset, 0x40000, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success)
        return std::nullopt;
      *type_out = type;
      if (data) {
        // In memory a 32-bit item takes a whole long, 8 bytes on 64-bit Linux, so format / 8 would
        // be too small here.
        std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        out.append(reinterpret_cast<char*>(data), count * unit);
        XFree(data);
      }
      // Past the bound the rest is not read: the drop is refused anyway.
      if (after == 0 || type == incr || out.size() > app::kMaxDroppedBytes) break;
      // The offset counts four-byte units in any format: a full step of 1048576 single bytes adds
      // 262144.
      offset += static_cast<long>(count * (format / 8) / 4);
    }
    XDeleteProperty(dpy, proxy, property);
    XFlush(dpy);
    return out;
  }

  // Data over the bound is refused whole, in any of the types: the drop ends and
  // the window says why.
  void refuse_too_large() {
    queue->push(app::DroppedTooLarge{});
    finish(false);
  }

  void on_selection(const XSelectionEvent& e) {
    if (e.selection != selection || candidates.empty()) return;
    // The source could not give this type; the next one is tried.
    if (e.property == None) return converted(std::nullopt);
    Atom type = None;
    auto bytes = take_property(&type);
    if (type == incr) {  // large data comes in pieces, each a new value of the property
      // take_property() has already deleted the property, which asks for the first piece. The
      // value read was only a size hint and is dropped.
      incremental = true;
      incoming.clear();
      return;
    }
    if (bytes && bytes->size() > app::kMaxDroppedBytes) return refuse_too_large();
    converted(std::move(bytes));
  }

  void on_property(const XPropertyEvent& e) {
    // Our own deletions raise this event as well; the state check passes over them.
    if (!incremental || e.atom != property || e.state != PropertyNewValue) return;
    Atom type = None;
    auto piece = take_property(&type);
    if (!piece) {
      incremental = false;
      return converted(std::nullopt);
    }
    // An empty piece marks the end of the transfer.
    if (piece->empty()) {
      // Cleared first, because converted() may ask for another type. The PropertyNotify of that
      // reply comes before its SelectionNotify and would otherwise be taken for a piece.
      incremental = false;
      return converted(std::move(incoming));
    }
    // Checked before appending, so `incoming` never grows past the bound.
    if (incoming.size() + piece->size() > app::kMaxDroppedBytes) return refuse_too_large();
    incoming += *piece;
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      // Xlib may already hold events it has read from the socket, which poll() cannot see, so its
      // queue is emptied before each wait.
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == ClientMessage) {
          const XClientMessageEvent& m = e.xclient;
          if (m.message_type == enter) on_enter(m);
          else if (m.message_type == position) on_position(m);
          else if (m.message_type == leave) {
            source = 0;
            queue->set_hovering(false);
          } else if (m.message_type == drop) on_drop(m);
        } else if (e.type == SelectionNotify) {
          on_selection(e.xselection);
        } else if (e.type == PropertyNotify) {
          on_property(e.xproperty);
        }
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }
};

XdndReceiver::XdndReceiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete and unique_ptr can delete it.
XdndReceiver::~XdndReceiver() = default;

std::unique_ptr<XdndReceiver> XdndReceiver::start(unsigned long target_window, std::shared_ptr<app::DropQueue> queue) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (!impl->dpy) return nullptr;
  Display* dpy = impl->dpy;
  impl->target = target_window;
  impl->queue = std::move(queue);
  auto atom = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
  impl->aware = atom("XdndAware");
  impl->proxy_atom = atom("XdndProxy");
  impl->enter = atom("XdndEnter");
  impl->position = atom("XdndPosition");
  impl->status = atom("XdndStatus");
  impl->leave = atom("XdndLeave");
  impl->drop = atom("XdndDrop");
  impl->finished = atom("XdndFinished");
  impl->selection = atom("XdndSelection");
  impl->type_list = atom("XdndTypeList");
  impl->action_copy = atom("XdndActionCopy");
  impl->incr = atom("INCR");
  impl->property = atom("KVD_DROP");
  for (const OfferedType& t : accepted_types()) impl->type_atoms.push_back(atom(t.name.c_str()));

  // Never mapped: it only receives the messages and the selection's data.
  XSetWindowAttributes attrs{};
  // Property changes must be selected for the pieces of a large transfer. Client messages and
  // SelectionNotify reach the window's creator without a mask.
  attrs.event_mask = PropertyChangeMask;
  impl->proxy = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                              CopyFromParent, CWEventMask, &attrs);
  // A format 32 property is passed to Xlib as an array of long, whatever the size of long.
  const long version = kVersion;
  Window proxy = impl->proxy;
  XChangeProperty(dpy, proxy, impl->aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  // The proxy names itself, as the protocol asks, and the main window names the proxy.
  XChangeProperty(dpy, proxy, impl->proxy_atom, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&proxy), 1);
  XChangeProperty(dpy, target_window, impl->aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  // Set last, so a source that finds the proxy's name here finds a window already prepared.
  XChangeProperty(dpy, target_window, impl->proxy_atom, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&proxy), 1);
  XSync(dpy, False);
  impl->stop_fd = eventfd(0, EFD_CLOEXEC);
  // Returning destroys `impl`, which removes the property and the window again.
  if (impl->stop_fd < 0) return nullptr;
  // The Impl stays at this address when its unique_ptr moves, and its destructor joins the thread,
  // so the raw pointer outlives its use.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<XdndReceiver>(new XdndReceiver(std::move(impl)));
}

}  // namespace kvd::dragdrop
