#pragma once
// Where the main window was left: pencere.json in the data folder, read before
// the window opens and written once the window has kept still for a second
// (and at exit). Written in place, not through a temporary file: it is small,
// and a torn file only means the default placement next time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvd {

// Logical points: the outer frame's top-left corner, the inner area's size.
struct Olcu {
  float x = 0, y = 0, w = 0, h = 0;
  bool tam = false;  // maximised
  friend bool operator==(const Olcu&, const Olcu&) = default;
};

// The object {"x","y","w","h"[,"tam"]} or the array [x, y, w, h(, tam)]; nothing
// for invalid text or a record outside the bounds a real window can have.
std::optional<Olcu> parse_olcu(std::string_view text);
// Compact, keys in order, each number the shortest text that reads back to the
// same float ("1280.0"); a value that is not finite as null.
std::string write_olcu(const Olcu& o);

std::optional<Olcu> load_window_geometry(const std::filesystem::path& path);

// What the window reports in a frame.
struct GeometryFrame {
  bool observed = true;  // the window exists, is shown, not hidden to the tray, not minimised
  bool minimized = false;
  bool maximized = false;
  struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
  };
  std::optional<Rect> inner, outer;
  double time = 0;  // seconds, the toolkit's input time
};

class WindowGeometry {
 public:
  explicit WindowGeometry(std::filesystem::path path);

  // The step of each frame. Gives the time at which one more frame must run
  // (the change wants saving once it has lasted a second), or nothing.
  std::optional<double> track(const GeometryFrame& frame);
  // Writes the current geometry when it differs from the saved one.
  void save();

  const std::filesystem::path& path() const { return path_; }
  const std::optional<Olcu>& current() const { return current_; }
  const std::optional<Olcu>& saved() const { return saved_; }

 private:
  std::filesystem::path path_;
  double changed_at_ = 0;
  std::optional<Olcu> current_, saved_;
};

}  // namespace kvd
