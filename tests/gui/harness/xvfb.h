#pragma once
// A private X server for tests that open real windows: Xvfb on a display number
// it picks itself, drawn by Mesa's software renderer. DISPLAY points at it while
// it runs.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace kvd::test {

class Xvfb {
 public:
  // Room for the program's main window (1280 x 780 by default) with space around it.
  static constexpr int kWidth = 1400, kHeight = 900;
  // Nothing when Xvfb cannot be started or never reports its display.
  static std::unique_ptr<Xvfb> start(int width = kWidth, int height = kHeight);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  // "WIDTHxHEIGHT", as screen grabbers take the size.
  const std::string& size() const { return size_; }
  pid_t pid() const { return pid_; }

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
  std::string size_;
  std::optional<std::string> old_display_;
};

}  // namespace kvd::test
