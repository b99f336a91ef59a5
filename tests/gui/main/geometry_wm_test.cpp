// The real program under a window manager (openbox on a private X server):
// moved, resized, maximised and restored by the manager, it keeps pencere.json
// and opens again where and how it was left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "gui/pencere_olcu/pencere_olcu.h"
#include "openbox_fixture.h"
#include "support/nginx.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Managed : UnderOpenbox {
  fs::path file;

  void SetUp() override {
    UnderOpenbox::SetUp();
    // Only known here, since the base SetUp is what sets program.data.
    file = program.data / "pencere.json";
  }
  // Where the inner area is on the screen and how large, as X reports it.
  std::vector<std::string> geometry(const std::string& id) {
    auto lines = xdotool_lines({"getwindowgeometry", "--shell", id}, dir.path());
    // The window id changes with each start, so it has to go before geometries of two runs can be
    // compared. X, Y, WIDTH and HEIGHT remain.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.starts_with("WINDOW=") || l.starts_with("SCREEN="); }),
                lines.end());
    return lines;
  }
  bool maximised(const std::string& id) {
    run_program({"xprop", "-id", id, "_NET_WM_STATE"}, dir / "state.out");
    const std::string state = read_file(dir / "state.out");
    // Removed so that the next poll cannot read the state of an earlier one.
    fs::remove(dir / "state.out");
    // Both directions are required: a window stretched only in height or only in width does not
    // count.
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }
  bool maximise(const std::string& id, bool on) {
    // True means only that wmctrl sent the request. The manager acts on it later, so callers poll
    // for the effect.
    return run_program({"wmctrl", "-i", "-r", id, "-b",
                        std::string(on ? "add" : "remove") + ",maximized_vert,maximized_horz"}) == 0;
  }
  std::string saved_text() { return fs::exists(file) ? read_file(file) : "no file"; }
};

TEST_F(Managed, MovedAndMaximisedTheWindowIsSavedAndOpensAgainAsItWasLeft) {
  std::string id = start("first.log");
  ASSERT_FALSE(id.empty()) << read_file(dir / "first.log");
  ASSERT_EQ(run_program({"xdotool", "windowsize", "--sync", id, "1000", "600"}), 0);
  ASSERT_EQ(run_program({"xdotool", "windowmove", "--sync", id, "130", "90"}), 0);
  std::optional<Olcu> normal;
  // Polls because the program saves some time after the move. The position is only required to be
  // positive, not 130 and 90, since the manager's frame can shift the inner area; whatever was
  // saved becomes the reference for the rest of the test.
  ASSERT_TRUE(eventually([&] {
    normal = load_window_geometry(file);
    return normal && normal->w == 1000 && normal->h == 600 && !normal->tam && normal->x > 0 && normal->y > 0;
  }, 30s)) << saved_text();
  const auto placed = geometry(id);

  // Maximised: the flag, with the place and size to come back to.
  ASSERT_TRUE(maximise(id, true));
  // While maximised, the file must keep the 1000x600 size and its place and change only the flag.
  // Saving the size of the full screen would leave nothing to restore to.
  Olcu want = *normal;
  want.tam = true;
  ASSERT_TRUE(eventually([&] { return load_window_geometry(file) == want; }, 30s))
      << saved_text() << "\n" << read_file(dir / "first.log");
  ASSERT_EQ(program.terminate(), 0);
  // Checked again after the exit, because the last save on closing must not replace the normal
  // size with the maximised one.
  EXPECT_EQ(load_window_geometry(file), want) << saved_text();

  id = start("second.log");
  ASSERT_FALSE(id.empty()) << read_file(dir / "second.log");
  EXPECT_TRUE(eventually([&] { return maximised(id); }, 30s));
  ASSERT_TRUE(maximise(id, false));
  // Unmaximised in a run that opened maximised, the window can get its old size only from the
  // file, so this shows that the saved place was read and not just kept.
  EXPECT_TRUE(eventually([&] { return load_window_geometry(file) == normal; }, 30s)) << saved_text();
  EXPECT_TRUE(eventually([&] { return geometry(id) == placed; }, 30s))
      << ::testing::PrintToString(geometry(id)) << " want " << ::testing::PrintToString(placed);
  ASSERT_EQ(program.terminate(), 0);

  id = start("third.log");
  ASSERT_FALSE(id.empty()) << read_file(dir / "third.log");
  EXPECT_TRUE(eventually([&] { return geometry(id) == placed; }, 30s))
      << ::testing::PrintToString(geometry(id)) << " want " << ::testing::PrintToString(placed);
  // Read after the geometry has settled, so that a late maximise would not be missed as easily as
  // right after the start.
  EXPECT_FALSE(maximised(id));
  EXPECT_EQ(load_window_geometry(file), normal) << saved_text();
}

// Minimised, the window comes back for an address copied elsewhere, offered once.
TEST_F(Managed, MinimisedTheWindowComesBackForACopiedAddress) {
  store::Settings s = program_settings(dir / "dl");
  // These settings replace the ones from the fixture and must be saved before the start. The "bin"
  // extension is what lets copied.bin count as a capture.
  s.watch_clipboard = true;
  s.capture_exts = "bin";
  ASSERT_TRUE(store::save_settings(program.data, s));
  const std::string id = start("first.log");
  ASSERT_FALSE(id.empty()) << read_file(dir / "first.log");
  ASSERT_EQ(run_program({"xdotool", "windowminimize", "--sync", id}), 0);
  // A minimised window drops out of the visible list, so an empty list here makes the later count
  // of one proof that it came back.
  ASSERT_TRUE(eventually([&] { return program.windows().empty(); }, 30s));

  Nginx nginx;
  write_file(nginx.root() / "copied.bin", std::string(1000, 'c'));
  const std::string address = nginx.url("/copied.bin");
  ASSERT_TRUE(copy_with_xclip(dir.path(), address));
  EXPECT_TRUE(eventually([&] { return program.windows().size() == 1; }, 30s)) << read_file(dir / "first.log");
  EXPECT_TRUE(eventually([&] { return program.rows().size() == 1; }, 30s));
  const auto rows = program.rows();
  // Guards front() below, which has no first row to return if the poll ran out of time.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows.front().find("url")->if_string(), address);
}

}  // namespace
}  // namespace kvd::test
