/*
 * Reads, checks and writes the window's placement. WindowGeometry loads it once, then track
 * compares each frame with current_ and calls save when a change has stood still long enough.
 * Whatever differs between current_ and saved_ is what remains to be written. Text from the file
 * passes through doubles and a bounds check before it becomes an Olcu.
 */
#include "gui/pencere_olcu/pencere_olcu.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "gui/store/data_file.h"

namespace kvd {

namespace {

// The record as read, in doubles, so a number too big for a float can still be read and then
// refused by the bounds. Without "tam" the window counts as not maximised.
struct OlcuText {
  double x = 0, y = 0, w = 0, h = 0;
  bool tam = false;

  static const json::Record<OlcuText>& json_record() {
    static const auto r = json::Record<OlcuText>("Olcu")
                              .field("x", &OlcuText::x, json::required)
                              .field("y", &OlcuText::y, json::required)
                              .field("w", &OlcuText::w, json::required)
                              .field("h", &OlcuText::h, json::required)
                              .field("tam", &OlcuText::tam);
    return r;
  }
};

float narrow(double d) {
  // Casting a double beyond the float range is undefined, so 1e39 becomes infinity, which the
  // bounds then refuse.
  constexpr double top = std::numeric_limits<float>::max();
  if (d > top) return std::numeric_limits<float>::infinity();
  if (d < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// NaN fails every comparison, so it fails every bound.
bool within_bounds(const Olcu& o) {
  // A size of 300 x 200 is accepted and 20000 is not. Negative positions are allowed, as a screen
  // can lie left of or above the main one.
  return o.w >= 300 && o.w < 20000 && o.h >= 200 && o.h < 20000 && o.x > -10000 && o.x < 20000 && o.y > -10000 &&
         o.y < 20000;
}

std::string float_text(float f) {
  // JSON has no number for infinity or NaN.
  if (!std::isfinite(f)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, end);
  // 1280 comes out as "1280" and gains ".0"; "1e+20" already has an "e" and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::optional<Olcu> parse_olcu(std::string_view text) {
  auto read = json::read<OlcuText>(text);
  if (!read) return std::nullopt;
  Olcu o{narrow(read->x), narrow(read->y), narrow(read->w), narrow(read->h), read->tam};
  if (!within_bounds(o)) return std::nullopt;
  return o;
}

std::string write_olcu(const Olcu& o) {
  return "{\"x\":" + float_text(o.x) + ",\"y\":" + float_text(o.y) + ",\"w\":" + float_text(o.w) +
         ",\"h\":" + float_text(o.h) + ",\"tam\":" + (o.tam ? "true" : "false") + "}";
}

std::optional<Olcu> load_window_geometry(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto olcu = parse_olcu(*text);
  // Text that is no placement at all is kept and told like the other data files;
  // a placement off every screen just gives the default one.
  if (!olcu && !json::read<OlcuText>(*text)) store::mark_rejected(path.parent_path(), path.filename().native());
  return olcu;
}

WindowGeometry::WindowGeometry(std::filesystem::path path) : path_(std::move(path)) {
  // Both start equal, so a window that is never moved causes no write.
  current_ = saved_ = load_window_geometry(path_);
}

std::optional<double> WindowGeometry::track(const GeometryFrame& frame) {
  if (!frame.observed || frame.minimized || !frame.inner || !frame.outer) return std::nullopt;
  Olcu next;
  if (frame.maximized) {
    // The size to restore to stays the one from before.
    if (!current_) return std::nullopt;
    next = *current_;
    // Only the flag changes, so x, y, w and h still describe the window before it was maximised.
    next.tam = true;
  } else {
    next = Olcu{frame.outer->x, frame.outer->y, frame.inner->w, frame.inner->h, false};
  }
  if (!current_ || next != *current_) {
    current_ = next;
    // Every change restarts the wait, so a drag is not saved while it goes on.
    changed_at_ = frame.time;
    // A little past the one-second wait below: a change at 5.0 asks for a frame at 6.1, by when
    // the second is over even if no input arrives.
    return frame.time + 1.1;
  }
  if (current_ != saved_ && frame.time - changed_at_ >= 1.0) save();
  return std::nullopt;
}

void WindowGeometry::save() {
  if (!current_ || current_ == saved_) return;
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  // Leaving here keeps saved_ as it was, so a later call tries again.
  if (store::move_rejected_aside(path_) != 0) return;
  if (auto file = File::open(path_, File::Mode::CreateTruncate)) {
    std::string text = write_olcu(*current_);
    (void)file->write_all(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  }
  saved_ = current_;
}

}  // namespace kvd
