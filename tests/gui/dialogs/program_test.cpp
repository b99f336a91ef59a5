// The real program on a private X server, driven with xdotool: Ctrl+N, an address
// of a file on nginx typed in, Enter, the information dialog once the probe has
// answered, Start, and the file on disk equal to the server's. Screenshots of the
// dialog and of the running row go to build/test-shots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/harness/screen.h"
#include "gui/store/downloads.h"
#include "gui/store/settings.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/buttons.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramDialogs, CtrlNAnAddressTheInformationDialogStartAndDone) {
  NginxOptions options;
  options.main.directives = "location /slow/ { limit_rate 96k; }\n";
  Nginx nginx(options);
  fs::create_directories(nginx.root() / "slow");
  const fs::path source = nginx.root() / "slow" / "film.bin";
  write_pattern_file(source, 2'000'000, 51);

  auto x = Xvfb::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  TempDir dir("program-dialogs");
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir.path() / "data";
  const fs::path& data = program.data;
  const fs::path downloads = dir.path() / "dl";
  fs::create_directories(downloads);
  store::Settings s = program_settings(downloads);
  s.ask_info = true;
  s.follow_system = false;
  s.notify_done = false;
  s.connections = 1;
  ASSERT_TRUE(store::save_settings(data, s));
  const std::vector<ThemeFile> themes = load_theme_list();
  const Color start_fill = accent_button_colors(palette_from_theme(theme_for_id(themes, s.theme)).accent).fill;

  ASSERT_TRUE(program.start(dir.path() / "program.log")) << read_file(dir.path() / "program.log");

  // The keys go to the window under the pointer, which has the focus.
  ASSERT_FALSE(program.focus(200, 300).empty());
  const auto shots = fs::path(KVD_BINARY_DIR) / "test-shots";
  fs::create_directories(shots);
  auto accent_block = [&](const char* name) -> std::optional<std::pair<int, int>> {
    auto shot = screenshot(*x, shots / name);
    return shot ? block_of(*shot, start_fill) : std::nullopt;
  };
  // A key is held until the window has shown its effect: the toolkit sees only
  // keys that are down when a frame begins.
  xdotool({"keydown", "ctrl+n"});
  std::optional<std::pair<int, int>> ok_button;
  ASSERT_TRUE(eventually([&] { return (ok_button = accent_block("add_url_dialog.png")).has_value(); }, 30s))
      << "Ctrl+N opened no add dialog (looked for " << int(start_fill.r) << "," << int(start_fill.g) << ","
      << int(start_fill.b) << ")";
  xdotool({"keyup", "n"});  // n first: a repeat of it without Ctrl would be typed
  xdotool({"keyup", "ctrl"});
  xdotool({"type", "--delay", "15", nginx.url("/slow/film.bin")});
  xdotool({"keydown", "Return"});
  std::optional<std::pair<int, int>> start_button;
  ASSERT_TRUE(eventually([&] {
    start_button = accent_block("download_info_dialog.png");
    return start_button && *start_button != *ok_button;
  }, 60s)) << "no enabled Start button: the address was not taken or the probe did not answer";
  xdotool({"keyup", "Return"});

  xdotool({"mousemove", std::to_string(start_button->first), std::to_string(start_button->second)});
  xdotool({"click", "1"});
  ASSERT_TRUE(eventually([&] { return fs::exists(downloads / "film.bin.part"); }, 30s)) << "the download did not start";
  screenshot(*x, shots / "download_running.png");
  // The list is saved soon after the row is marked Done.
  ASSERT_TRUE(eventually([&] {
    auto rows = store::load_downloads(data);
    return rows.size() == 1 && rows[0].status == store::ItemStatus::Done;
  }, 90s)) << "the row did not reach Done";
  EXPECT_EQ(sha256_file(downloads / "film.bin"), sha256_file(source));

  EXPECT_EQ(program.terminate(), 0);
  auto saved = store::load_downloads(data);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, store::ItemStatus::Done);
  EXPECT_EQ(saved[0].dest, downloads / "film.bin");
}

// Ctrl+N pressed at once after a download's window was closed, by its title's
// close button or by its Close button, opens the add dialog (a tap, not a held key).
TEST(ProgramDialogs, CtrlNRightAfterADownloadWindowClosedOpensTheAddDialog) {
  NginxOptions options;
  options.main.directives = "location /slow/ { limit_rate 64k; }\n";
  Nginx nginx(options);
  fs::create_directories(nginx.root() / "slow");
  write_pattern_file(nginx.root() / "slow" / "film.bin", 4'000'000, 52);
  auto x = Xvfb::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  const auto shots = fs::path(KVD_BINARY_DIR) / "test-shots";
  fs::create_directories(shots);

  // A new window opens at (60, 60), 620 x 520: where each way of closing it is.
  struct Case {
    std::string name;
    int x, y;
  } cases[] = {{"title", 60 + 620 - 7, 60 + 12}, {"close_button", 60 + 588, 60 + 466}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("program-ctrl-n");
    RealProgram program;
    program.program = KVD_PROGRAM;
    program.data = dir.path() / "data";
    const fs::path downloads = dir.path() / "dl";
    fs::create_directories(downloads);
    store::Settings s = program_settings(downloads);
    s.show_progress = true;  // a started download opens its window
    s.follow_system = false;
    s.notify_done = false;
    s.connections = 1;
    ASSERT_TRUE(store::save_settings(program.data, s));
    const Palette palette = palette_from_theme(theme_for_id(load_theme_list(), s.theme));
    const Color ok_fill = accent_button_colors(palette.accent).fill;
    ASSERT_TRUE(program.start(dir.path() / "program.log")) << read_file(dir.path() / "program.log");
    ASSERT_FALSE(program.focus(200, 300).empty());
    const auto origin = program.origin();
    ASSERT_TRUE(origin);

    EXPECT_EQ(program.start_again({"--indir", nginx.url("/slow/film.bin")}), 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(downloads / "film.bin.part"); }, 30s)) << "the download did not start";
    // A point of the download window that the add dialog leaves free.
    const auto covered = [&](const fs::path& file) {
      auto shot = screenshot(*x, file);
      return shot && !(shot->at(static_cast<std::uint32_t>(origin->first + 60 + 300),
                                static_cast<std::uint32_t>(origin->second + 60 + 480)) == palette.bg);
    };
    ASSERT_TRUE(eventually([&] { return covered(shots / ("ctrl_n_" + c.name + "_window.png")); }, 30s))
        << "no download window";
    xdotool({"mousemove", std::to_string(origin->first + c.x), std::to_string(origin->second + c.y)});
    xdotool({"click", "1"});
    xdotool({"key", "ctrl+n"});
    EXPECT_TRUE(eventually([&] {
      auto shot = screenshot(*x, shots / ("ctrl_n_" + c.name + "_after.png"));
      return shot && block_of(*shot, ok_fill).has_value();
    }, 5s)) << "Ctrl+N after the close opened no add dialog";
    EXPECT_FALSE(covered(shots / ("ctrl_n_" + c.name + "_after.png"))) << "the download window did not close";
  }
}

}  // namespace
}  // namespace kvd::test
