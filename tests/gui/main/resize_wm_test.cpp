// The real program under a window manager (openbox on a private X server), made
// smaller and larger by the manager rather than by a drag on its border: after
// each size and a click, its window shows what a fresh start at that size shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "gui/harness/screen.h"
#include "openbox_fixture.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Resized : UnderOpenbox {
  const fs::path shots = fs::path(KVD_BINARY_DIR) / "test-shots";

  void SetUp() override {
    UnderOpenbox::SetUp();
    fs::create_directories(shots);
  }
  // The inner area on the screen, as X reports it: x, y, width, height. (xdotool's
  // position of a window in a manager's frame is off by the frame.)
  std::array<int, 4> area(const std::string& id) {
    std::array<int, 4> a{};
    const fs::path out = dir / "xwininfo.out";
    fs::remove(out);
    run_program({"xwininfo", "-id", id}, out);
    std::istringstream in(fs::exists(out) ? read_file(out) : "");
    const std::pair<const char*, int> keys[] = {
        {"Absolute upper-left X:", 0}, {"Absolute upper-left Y:", 1}, {"Width:", 2}, {"Height:", 3}};
    for (std::string line; std::getline(in, line);)
      for (const auto& [key, i] : keys)
        if (const auto at = line.find(key); at != std::string::npos) a[i] = std::stoi(line.substr(at + std::strlen(key)));
    return a;
  }
  // The window's picture once it has stopped changing.
  std::optional<Shot> settled(const std::string& id, const std::string& name) {
    std::optional<Shot> last;
    const bool still = eventually([&] {
      const auto a = area(id);
      auto shot = screenshot_area(*x, shots / name, a[0], a[1], a[2], a[3]);
      const bool same = shot && last && shot->png.rgba == last->png.rgba;
      last = std::move(shot);
      return same;
    }, 20s);
    return still ? last : std::nullopt;
  }
  // A click on the table's empty part, which changes nothing there.
  void click(const std::string& id) {
    ASSERT_EQ(xdotool({"mousemove", "--window", id, "420", "260", "click", "1"}), 0);
  }
};

// Pixels further apart than the renderer's rounding, as a share of all.
double differing(const Shot& a, const Shot& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < a.png.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a.png.rgba[i + c]) - int(b.png.rgba[i + c])) > 24) {
        ++n;
        break;
      }
  return static_cast<double>(n) / static_cast<double>(a.png.rgba.size() / 4);
}

TEST_F(Resized, AfterEachSizeAndAClickTheWindowShowsWhatAFreshStartShows) {
  // Smaller, larger, the least size; by xdotool and by wmctrl, as a manager's
  // snap or tile does it, never by a drag on the border.
  struct Size {
    int w, h;
    bool wmctrl;
  } sizes[] = {{1000, 640, false}, {1400, 860, true}, {900, 520, false}};
  for (const auto& s : sizes) {
    const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h);
    SCOPED_TRACE(at);
    std::string id = start("resized-" + at + ".log");
    ASSERT_FALSE(id.empty()) << read_file(dir / ("resized-" + at + ".log"));
    // The last frames before the resize go to the screen in parts (the pointer
    // moves over the toolbar's buttons), so the screen's buffer is in use at the
    // size it had.
    ASSERT_TRUE(settled(id, "started_" + at + ".png"));
    for (const char* px : {"40", "105", "170"}) {
      ASSERT_EQ(xdotool({"mousemove", "--window", id, px, "60"}), 0);
      // Over disabled buttons a motion's frame changes no pixel, so there is nothing
      // to wait on: the pause is the pace of the motions that draw in parts.
      std::this_thread::sleep_for(300ms);
    }
    if (s.wmctrl) {
      const auto a = area(id);
      ASSERT_EQ(run_program({"wmctrl", "-i", "-r", id, "-e",
                             "0," + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(s.w) + "," +
                                 std::to_string(s.h)}),
                0);
    } else {
      ASSERT_EQ(xdotool({"windowsize", id, std::to_string(s.w), std::to_string(s.h)}), 0);
    }
    ASSERT_TRUE(eventually([&] { return area(id)[2] == s.w && area(id)[3] == s.h; }, 10s));
    click(id);
    const auto resized = settled(id, "resized_" + at + ".png");
    ASSERT_TRUE(resized) << "the window keeps changing";
    ASSERT_EQ(resized->png.width, static_cast<std::uint32_t>(s.w));
    ASSERT_EQ(resized->png.height, static_cast<std::uint32_t>(s.h));
    // Closed, it keeps that size; started again, it opens at it.
    ASSERT_EQ(program.terminate(), 0);
    id = start("fresh-" + at + ".log");
    ASSERT_FALSE(id.empty()) << read_file(dir / ("fresh-" + at + ".log"));
    click(id);
    const auto fresh = settled(id, "fresh_" + at + ".png");
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->png.width, resized->png.width);
    ASSERT_EQ(fresh->png.height, resized->png.height);
    EXPECT_LT(differing(*resized, *fresh), 0.002) << "see build/test-shots/resized_" << at << ".png";
    ASSERT_EQ(program.terminate(), 0);
  }
}

}  // namespace
}  // namespace kvd::test
