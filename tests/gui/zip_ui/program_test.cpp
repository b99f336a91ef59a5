// The real program on a private X server with an archive of 20,000 entries on nginx (a
// choice that once froze the window for minutes), driven with xdotool: the information
// dialog's ZIP contents, All, Download selected.
// SIGTERM at each moment of it ends the program, saved, within 3 s. Screenshots go
// to build/test-shots.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "gui/harness/screen.h"
#include "gui/store/downloads.h"
#include "gui/store/settings.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/look.h"
#include "gui/winsys/process.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEntries = 20000;

const char* kMakeArchive = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("d%02d/f%05d.txt" % (i % 100, i), b"x")
)PY";

// Runs of `colour` on row `y` of the shot, as [left, right]; a label inside a button
// cuts its fill into pieces at most `gap` pixels apart.
std::vector<std::pair<int, int>> runs_on_row(const Shot& shot, int y, Color colour, int gap = 40) {
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < static_cast<int>(shot.png.width); ++x) {
    if (!(shot.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) == colour)) continue;
    if (!runs.empty() && x - runs.back().second <= gap)
      runs.back().second = x;
    else
      runs.emplace_back(x, x);
  }
  std::erase_if(runs, [](const auto& r) { return r.second - r.first < 20; });
  return runs;
}

// The first run of `colour` at least `width` pixels wide, top to bottom, inside the
// box: its left and right ends and the row a little below its top.
struct Span {
  int left = 0, right = 0, y = 0;
  std::pair<int, int> centre() const { return {(left + right) / 2, y}; }
};
std::optional<Span> first_run_in(const Shot& shot, Color colour, int left, int top, int right, int bottom,
                                int width = 20) {
  for (int y = std::max(top, 0); y < std::min(bottom, static_cast<int>(shot.png.height)); ++y)
    for (const auto& [l, r] : runs_on_row(shot, y, colour))
      if (l >= left && r <= right && r - l >= width) return Span{l, r, y + 8};
  return std::nullopt;
}

void click_at(std::pair<int, int> at) {
  xdotool({"mousemove", std::to_string(at.first), std::to_string(at.second)});
  xdotool({"click", "1"});
  xdotool({"mousemove", "5", "5"});  // no hover left on what is looked at next
}

struct ZipProgram : ::testing::Test {
  static void SetUpTestSuite() {
    nginx_ = new Nginx();
    write_file(nginx_->root() / "make.py", kMakeArchive);
    ASSERT_EQ(run_program({"python3", (nginx_->root() / "make.py").string(), (nginx_->root() / "big.zip").string(),
                           std::to_string(kEntries)}),
              0);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  static Nginx* nginx_;

  std::unique_ptr<Xvfb> x = Xvfb::start();
  TempDir dir{"zip-program"};
  RealProgram program;
  fs::path downloads = dir.path() / "dl";
  fs::path shots = fs::path(KVD_BINARY_DIR) / "test-shots";
  Palette palette;
  Color accent_fill, secondary_fill, field_fill;

  void SetUp() override {
    ASSERT_TRUE(x) << "Xvfb did not start";
    fs::create_directories(shots);
    fs::create_directories(downloads);
    program.program = KVD_PROGRAM;
    program.data = dir.path() / "data";
    store::Settings s = program_settings(downloads);
    s.ask_info = true;
    s.follow_system = false;
    s.notify_done = false;
    ASSERT_TRUE(store::save_settings(program.data, s));
    palette = palette_from_theme(theme_for_id(load_theme_list(), s.theme));
    ImGuiStyle style;
    const Look look = look_from_palette(palette);
    apply_look(look, style);
    field_fill = look.extreme_bg;
    accent_fill = accent_button_colors(palette.accent).fill;
    secondary_fill = secondary_button_colors(style, palette.dark).fill;
    ASSERT_TRUE(program.start(dir.path() / "program.log")) << read_file(dir.path() / "program.log");
  }

  std::optional<Shot> shot(const char* name) { return screenshot(*x, shots / name); }

  // Up to the ZIP window's contents: the information dialog of the archive, its
  // ZIP contents button (left of Start), the listing.
  void open_zip_window() {
    ASSERT_EQ(program.start_again({"--indir", nginx_->url("/big.zip")}), 0);
    std::optional<std::pair<int, int>> start;
    std::optional<Shot> dialog;
    ASSERT_TRUE(eventually([&] {
      dialog = shot("zip_program_dialog.png");
      start = dialog ? block_of(*dialog, accent_fill) : std::nullopt;
      return start.has_value();
    }, 60s)) << "no information dialog with its Start button";
    std::optional<std::pair<int, int>> contents;
    int start_left = start->first;
    for (const auto& [l, r] : runs_on_row(*dialog, start->second, accent_fill))
      if (l <= start->first && start->first <= r) start_left = l;
    for (const auto& [l, r] : runs_on_row(*dialog, start->second, secondary_fill))
      if (r < start_left) contents = std::pair{(l + r) / 2, start->second};
    ASSERT_TRUE(contents) << "no ZIP contents button left of Start";
    click_at(*contents);
  }

  // The listing shown: All (right of the search field), then Download selected; the
  // ZIP window's box relative to the main window, 620 x 440 around its centre raised by 30.
  void download_everything() {
    const auto origin = program.origin();
    ASSERT_TRUE(origin);
    const int left = origin->first + 640 - 310, top = origin->second + 360 - 220;
    const auto download_button = [&](const Shot& s) {
      return first_run_in(s, accent_fill, left, top + 200, left + 620, top + 440);
    };
    std::optional<Shot> listed;
    std::optional<Span> search, download;
    ASSERT_TRUE(eventually([&] {
      listed = shot("zip_program_listed.png");
      if (!listed) return false;
      search = first_run_in(*listed, field_fill, left, top + 30, left + 620, top + 200, 200);
      download = download_button(*listed);
      return search && download;
    }, 60s)) << "no listing with its search field and Download button";
    click_at({search->right + 24, search->y});
    std::optional<Span> chosen;
    ASSERT_TRUE(eventually([&] {
      auto s = shot("zip_program_all.png");
      // "Download selected (20000)" is wider than "(0)".
      chosen = s ? download_button(*s) : std::nullopt;
      return chosen && chosen->left <= download->left - 12;
    }, 30s)) << "All chose nothing";
    click_at(chosen->centre());
  }

  // SIGTERM: how long the program took to end, and its exit status (-1: by a signal,
  // or not at all; it is killed after 20 s).
  std::pair<std::chrono::milliseconds, int> terminate_timed() {
    ::kill(program.pid, SIGTERM);
    const auto sent = std::chrono::steady_clock::now();
    winsys::wait_for_process_exit(static_cast<std::uint32_t>(program.pid), 20s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    int status = 0;
    if (::waitpid(program.pid, &status, WNOHANG) != program.pid) return {took, -1};
    program.pid = -1;
    return {took, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
  void expect_quick_end() {
    const auto [took, status] = terminate_timed();
    EXPECT_LT(took, 3s) << took.count() << " ms";
    EXPECT_EQ(status, 0);
  }
  // The rows saved in downloads.json, counted again only once the file has changed:
  // the list of 20,000 rows is not read every few milliseconds.
  std::size_t saved_rows() {
    const fs::path list = program.data / "downloads.json";
    std::error_code ec;
    const auto stamp = std::make_pair(fs::last_write_time(list, ec), fs::file_size(list, ec));
    if (ec) return 0;
    if (stamp == counted_stamp_) return counted_rows_;
    const std::string text = read_file(list);
    std::size_t n = 0;
    for (auto at = text.find("\"zip_entry\""); at != std::string::npos; at = text.find("\"zip_entry\"", at + 1)) ++n;
    counted_stamp_ = stamp;
    counted_rows_ = n;
    return n;
  }
  std::pair<fs::file_time_type, std::uintmax_t> counted_stamp_{};
  std::size_t counted_rows_ = 0;
};

Nginx* ZipProgram::nginx_ = nullptr;

TEST_F(ZipProgram, SigtermWhileTheListingIsRead) {
  ASSERT_NO_FATAL_FAILURE(open_zip_window());
  expect_quick_end();
}

TEST_F(ZipProgram, SigtermRightAfterDownloadSelected) {
  ASSERT_NO_FATAL_FAILURE(open_zip_window());
  ASSERT_NO_FATAL_FAILURE(download_everything());
  expect_quick_end();
  // The press may have come before the signal or not: the choice is saved whole, or not at all.
  const std::size_t rows = saved_rows();
  EXPECT_TRUE(rows == 0 || rows == kEntries) << rows;
}

TEST_F(ZipProgram, SigtermOnceTheEntriesAreListedAndTheQueueRuns) {
  ASSERT_NO_FATAL_FAILURE(open_zip_window());
  ASSERT_NO_FATAL_FAILURE(download_everything());
  std::size_t rows = 0;
  ASSERT_TRUE(eventually([&] {
    rows = saved_rows();
    return rows == kEntries;
  }, 60s)) << rows << " rows saved";
  shot("zip_program_rows.png");
  expect_quick_end();
  const auto saved = store::load_downloads(program.data);
  ASSERT_EQ(saved.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(saved.front().dest, downloads / "f00000.txt");
  ASSERT_TRUE(saved.back().zip_entry);
  EXPECT_EQ(saved.back().zip_entry->name, "d99/f19999.txt");
}

}  // namespace
}  // namespace kvd::test
