// The real program on a private X server with the batch window open: a second
// start hands it a list file, the window shows the addresses in the grabber, and
// the picture goes to build/test-shots to be looked at.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/harness/xvfb.h"
#include "gui/png/png_reader.h"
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

constexpr int kWidth = 1280, kHeight = 860;

// Pixels of exactly this colour in a picture of the display.
std::size_t pixels_of(const fs::path& png_file, Color colour) {
  const std::string bytes = read_file(png_file);
  auto png = decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!png) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < png->rgba.size(); i += 4)
    if (png->rgba[i] == colour.r && png->rgba[i + 1] == colour.g && png->rgba[i + 2] == colour.b) ++n;
  return n;
}

TEST(BulkProgram, AListFileOpensTheBatchWindow) {
  auto x = Xvfb::start(kWidth, kHeight);
  ASSERT_TRUE(x) << "Xvfb did not start";
  TempDir dir("bulk-program");
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir.path() / "data";
  store::Settings s = program_settings(dir.path() / "dl");
  s.follow_system = false;
  ASSERT_TRUE(store::save_settings(program.data, s));
  const Color add_fill =
      accent_button_colors(palette_from_theme(theme_for_id(load_theme_list(), s.theme)).accent).fill;
  ASSERT_TRUE(program.start(dir.path() / "program.log")) << read_file(dir.path() / "program.log");

  std::string list;
  for (const char* name : {"ubuntu-24.04-desktop-amd64.iso", "debian-12.8.0-amd64-netinst.iso", "fedora-41.x86_64.iso",
                           "tools-2026.zip", "manual.pdf", "release-notes.txt", "logo.png"})
    list += std::string("https://mirror.example.org/pub/") + name + "\n";
  write_file(dir.path() / "links.txt", list);
  EXPECT_EQ(program.start_again({"--liste", (dir.path() / "links.txt").string()}), 0)
      << "the second start hands the list over and ends";

  // The batch window's Scan and Add buttons are the accent fill on screen.
  const auto shots = fs::path(KVD_BINARY_DIR) / "test-shots";
  fs::create_directories(shots);
  const fs::path shot = shots / "bulk_window.png";
  ASSERT_TRUE(eventually([&] {
    run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                 std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", x->display(), "-frames:v", "1",
                 shot.string()});
    return pixels_of(shot, add_fill) > 3000;
  }, 30s)) << "no batch window with its two accent buttons";

  EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace kvd::test
