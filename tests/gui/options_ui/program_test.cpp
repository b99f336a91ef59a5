// The real program on a private X server, driven with xdotool: the toolbar's
// scheduler button opens the Options window on the Scheduler page, and Restore
// defaults, once confirmed, writes settings.json and shows the saved note.
// Screenshots go to build/test-shots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "gui/harness/screen.h"
#include "gui/store/settings.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/buttons.h"
#include "support/files.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kBodyHeight = 500, kListWidth = 170, kGap = 9, kRowStep = 32 + 6;

struct Line {
  int x, top, bottom;  // bottom: the first row below it
};

// The first column from `from` on holding an unbroken run of `colour` at least
// `length` long.
std::optional<Line> vertical_line(const Shot& shot, Color colour, int length, int from) {
  for (std::uint32_t x = static_cast<std::uint32_t>(std::max(from, 0)); x < shot.png.width; ++x) {
    int run = 0;
    for (std::uint32_t y = 0; y <= shot.png.height; ++y) {
      if (y < shot.png.height && shot.at(x, y) == colour) {
        ++run;
        continue;
      }
      if (run >= length) return Line{static_cast<int>(x), static_cast<int>(y) - run, static_cast<int>(y)};
      run = 0;
    }
  }
  return std::nullopt;
}

// Pixels within `tolerance` of `colour` per channel (text is smoothed at its edges).
int count_in(const Shot& shot, Color colour, int x0, int y0, int x1, int y1, int tolerance = 0) {
  auto close = [&](Color c) {
    return std::abs(c.r - colour.r) <= tolerance && std::abs(c.g - colour.g) <= tolerance &&
           std::abs(c.b - colour.b) <= tolerance;
  };
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min<int>(y1, static_cast<int>(shot.png.height)); ++y)
    for (int x = std::max(x0, 0); x < std::min<int>(x1, static_cast<int>(shot.png.width)); ++x)
      n += close(shot.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
  return n;
}

// The pointer stays until the click has shown its effect: moved off at once, the
// release could reach the window only once the pointer is elsewhere.
void click_at(int x, int y) {
  xdotool({"mousemove", std::to_string(x), std::to_string(y)});
  xdotool({"click", "1"});
}
void pointer_away() { xdotool({"mousemove", "0", "0"}); }  // off the program's window

TEST(ProgramOptions, TheSchedulerButtonOpensTheSchedulerPageAndRestoreDefaultsSaves) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  TempDir dir("program-options");
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir.path() / "data";
  const fs::path& data = program.data;
  store::Settings s = program_settings(dir.path() / "dl");
  s.follow_system = false;
  s.notify_done = false;
  s.toolbar = {"scheduler"};  // the only button, at the toolbar's left end
  s.capture_exts = "abc";
  ASSERT_TRUE(store::save_settings(data, s));
  const std::vector<ThemeFile> themes = load_theme_list();
  const Palette palette = palette_from_theme(theme_for_id(themes, s.theme));

  ASSERT_TRUE(program.start(dir.path() / "program.log")) << read_file(dir.path() / "program.log");
  ASSERT_FALSE(program.focus(600, 300).empty());
  const auto origin = program.origin();
  ASSERT_TRUE(origin);
  const auto shots = fs::path(KVD_BINARY_DIR) / "test-shots";
  fs::create_directories(shots);

  click_at(origin->first + 40, origin->second + 62);
  // The page list's dividing line, 500 high, places the body; the selected row
  // wears the selection colour with the accent bar at its left edge.
  std::optional<Shot> shot;
  std::optional<Line> line;
  std::optional<std::pair<int, int>> row;
  ASSERT_TRUE(eventually([&] {
    shot = screenshot(*x, shots / "options_scheduler.png");
    if (!shot) return false;
    row = block_of(*shot, palette.selection, 150, 30, 60);
    line = row ? vertical_line(*shot, palette.line, 400, row->first) : std::nullopt;
    return line.has_value();
  }, 30s)) << "the Options window did not open with a selected page";
  pointer_away();
  EXPECT_NEAR(line->bottom - line->top, kBodyHeight, 10) << "the body at the default size; line at x " << line->x << " from " << line->top << " to " << line->bottom << ", row centre " << row->first << "," << row->second;
  const int list_left = line->x - (kGap - 1) / 2 - kListWidth;
  const int row_top = line->top + 9 * kRowStep;
  EXPECT_NEAR(row->second, row_top + 16, 3) << "the selected page is the tenth, Scheduler";
  EXPECT_GT(count_in(*shot, palette.accent, list_left - 1, row_top + 6, list_left + 5, row_top + 26), 30)
      << "the accent bar of the selected row";
  EXPECT_EQ(count_in(*shot, palette.accent, list_left - 1, line->top + 6, list_left + 5, line->top + 26), 0)
      << "General, not selected, has no bar";

  // Restore defaults, at the bar's left end, asks first; its confirming button is an accent one.
  const int bar_middle = line->bottom + 42;  // below the separator, the middle of the 34-point bar
  click_at(list_left + 50, bar_middle);
  const Color yes = accent_button_colors(palette.accent).fill;
  std::optional<std::pair<int, int>> confirm;
  ASSERT_TRUE(eventually([&] {
    shot = screenshot(*x, shots / "options_restore_question.png");
    return shot && (confirm = block_of(*shot, yes)).has_value();
  }, 30s)) << "no question after Restore defaults";
  pointer_away();
  EXPECT_EQ(store::load_settings(data).capture_exts, "abc") << "nothing restored before the answer";
  // The saved note lasts 2.5 s: a recording started before the click sees it.
  const fs::path frames = dir.path() / "frames";
  fs::create_directories(frames);
  pid_t recorder = spawn_program({"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "8", "-video_size",
                                  x->size(), "-i", x->display(), "-t",
                                  "5", (frames / "%03d.png").string()});
  ASSERT_GT(recorder, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(frames / "002.png"); }, 30s)) << "the recording did not start";
  click_at(confirm->first, confirm->second);
  ASSERT_TRUE(eventually([&] { return store::load_settings(data).capture_exts != "abc"; }, 30s))
      << "settings.json was not written";
  int recorded = 0;
  ASSERT_EQ(::waitpid(recorder, &recorded, 0), recorder);
  const store::Settings restored = store::load_settings(data);
  EXPECT_EQ(restored.capture_exts, store::Settings::make_default().capture_exts);
  EXPECT_EQ(restored.toolbar, store::default_toolbar());
  EXPECT_EQ(restored.lang, "en");
  bool note = false;
  int best = 0, frames_seen = 0;
  // The bar before the click: no green there yet.
  {
    std::string bytes = read_file(frames / "001.png");
    auto png = decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(png);
    EXPECT_LT(count_in(Shot{std::move(*png)}, palette.ok, list_left + 110, bar_middle - 15, list_left + 400,
                       bar_middle + 15, 30), 3);
  }
  for (const auto& entry : fs::directory_iterator(frames)) {
    std::string bytes = read_file(entry.path());
    auto png = decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!png) continue;
    const Shot frame{std::move(*png)};
    ++frames_seen;
    const int green = count_in(frame, palette.ok, list_left + 110, bar_middle - 15, list_left + 400, bar_middle + 15, 30);
    best = std::max(best, green);
    if (green >= 8) {
      note = true;
      fs::copy_file(entry.path(), shots / "options_saved.png", fs::copy_options::overwrite_existing);
      break;
    }
  }
  if (!note && fs::exists(frames / "010.png"))
    fs::copy_file(frames / "010.png", shots / "options_saved.png", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(note) << "no saved note in the bar: at best " << best << " pixels in " << frames_seen << " frames near "
                    << int(palette.ok.r) << "," << int(palette.ok.g) << "," << int(palette.ok.b) << " at y " << bar_middle
                    << " x from " << list_left + 110;

  // Pictures of the pages for a person to look at.
  for (const auto& [page, name] : {std::pair{1, "options_file_types.png"}, std::pair{2, "options_save_to.png"},
                                   std::pair{4, "options_connection.png"}}) {
    const int top = line->top + page * kRowStep;
    click_at(list_left + 80, top + 16);
    ASSERT_TRUE(eventually([&, picture = name] {
      shot = screenshot(*x, shots / picture);
      return shot && count_in(*shot, palette.accent, list_left - 1, top + 6, list_left + 5, top + 26) > 30;
    }, 30s)) << name;
  }

  EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace kvd::test
