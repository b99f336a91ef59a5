/*
 * Follows an icon from file name to texture: the extension is cut from the name, the MIME database
 * gives its type, the type gives icon names, and the icon themes give the pixels, which a cache
 * then loads on another thread and uploads once. Some tests read the system's installed database
 * and themes; those on PrivateTheme point the lookups at a temporary folder with known contents.
 * The data folders, the environment and GSettings belong to the whole process, so a test that
 * changes them must put them back.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/fileicon/fileicon.h"
#include "gui/fileicon/icon_cache.h"
#include "gui/harness/frames.h"
#include "gui/png/png.h"
#include "gui/toolkit/imcolor.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Only the last path component counts, so the dot in "dir.d/file" gives nothing. A leading dot
// marks a hidden file and starts no extension, and the result is lower-cased: "Rapor.PDF" gives
// "pdf".
TEST(FileExtension, LastComponentsTextAfterTheLastDot) {
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{{"Rapor.PDF", "pdf"},
                                                                                  {"archive.tar.gz", "gz"},
                                                                                  {"noext", ""},
                                                                                  {".bashrc", ""},
                                                                                  {"..", ""},
                                                                                  {"dir.d/file", ""},
                                                                                  {"dir/a.B", "b"},
                                                                                  {"trailing.", ""}}) {
    EXPECT_EQ(file_extension(name), want) << name;
  }
}

// The system's MIME database and Adwaita, as installed.
TEST(SystemIcons, KnownTypesFindTheirThemeIcons) {
  EXPECT_EQ(mime_type_for_extension("pdf"), "application/pdf");
  EXPECT_EQ(mime_type_for_extension("PDF"), "application/pdf");
  EXPECT_EQ(mime_type_for_extension("zip"), "application/zip");
  EXPECT_EQ(mime_type_for_extension("no-such-extension"), "");
  auto names = icon_names_for_type("application/pdf");
  // The type's own name, with its slash turned into a dash, comes first, and the generic name
  // after it, so that a theme without a PDF icon can still show a document.
  EXPECT_EQ(names.front(), "application-pdf");
  EXPECT_NE(std::ranges::find(names, "x-office-document"), names.end());
  // The empty and the unknown extension have to yield a picture too, although no MIME type is
  // found for them.
  for (const char* ext : {"pdf", "zip", "mp3", "", "no-such-extension"}) {
    SCOPED_TRACE(ext);
    auto icon = shell_icon_rgba(ext);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    // 32 x 32 pixels of four bytes each make 4096.
    EXPECT_EQ(icon->pixels.size(), 4096u);
  }
}

// Builds a data folder with its own MIME globs and a small hicolor theme, so that the expected
// type, size and colour don't depend on what the machine has installed.
struct PrivateTheme : ::testing::Test {
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path root = fs::temp_directory_path() / ("kvd-icons-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::create_directories(root / "mime");
    // Each line is weight, type and glob. Two types claim *.tst, and the one with weight 60 has to
    // win over 50; the cs flag makes *.CS match in that case only.
    std::ofstream(root / "mime" / "globs2") << "# comment\n50:application/x-test:*.tst\n"
                                               "60:application/x-better:*.tst\n"
                                               "50:application/x-case:*.CS:cs\n";
    // The theme has no icon named after the type itself, so a hit proves that the generic name was
    // followed.
    std::ofstream(root / "mime" / "generic-icons") << "application/x-better:package-x-generic\n";
    auto theme = root / "icons" / "hicolor";
    fs::create_directories(theme / "16x16/mimetypes");
    fs::create_directories(theme / "48x48/mimetypes");
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=hicolor\nDirectories=16x16/mimetypes,48x48/mimetypes\n\n"
                                            "[16x16/mimetypes]\nSize=16\nType=Fixed\n\n"
                                            "[48x48/mimetypes]\nSize=48\nType=Threshold\n";
    // The two files differ in their red value, 10 and 200, so the first pixel of a result tells
    // which one was loaded.
    write_png(theme / "16x16/mimetypes/package-x-generic.png", 16, 10);
    write_png(theme / "48x48/mimetypes/package-x-generic.png", 48, 200);
    // Comes after the files are written, so that no lookup can meet a half-built folder.
    set_icon_data_dirs({root});
  }
  void TearDown() override {
    // The setting outlives the fixture; left as it was, later tests would search a deleted folder.
    set_icon_data_dirs({"/usr/local/share", "/usr/share"});
    fs::remove_all(root);
  }
  static void write_png(const fs::path& file, std::uint32_t n, std::uint8_t red) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
    // Sets red and alpha of each four-byte pixel; green and blue stay 0, which gives a plain
    // opaque picture.
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = red, px[i + 3] = 255;
    auto png = encode_png(px, n);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
};

TEST_F(PrivateTheme, HighestWeightGlobAndNearestSize) {
  EXPECT_EQ(mime_type_for_extension("tst"), "application/x-better");
  EXPECT_EQ(mime_type_for_extension("TST"), "application/x-better");
  EXPECT_EQ(mime_type_for_extension("cs"), "") << "a case-sensitive glob";
  EXPECT_EQ(mime_type_for_extension("CS"), "application/x-case");
  // No 32-pixel folder: 48 is nearer than the fixed 16.
  auto icon = shell_icon_rgba("tst");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 48u);
  EXPECT_EQ(icon->pixels[0], 200);
  // Here an unknown extension gives nothing, unlike with the installed themes, because the private
  // one has no picture to fall back on.
  EXPECT_FALSE(shell_icon_rgba("other").has_value()) << "no generic icon in this theme";
}

// The desktop's chosen icon theme comes before Adwaita and hicolor: named by
// GSettings (the tests' memory backend), else by gtk-3.0/settings.ini.
TEST_F(PrivateTheme, TheDesktopsChosenThemeComesFirst) {
  auto chosen = root / "icons" / "Chosen";
  fs::create_directories(chosen / "32x32/mimetypes");
  std::ofstream(chosen / "index.theme") << "[Icon Theme]\nName=Chosen\nDirectories=32x32/mimetypes\n\n"
                                          "[32x32/mimetypes]\nSize=32\nType=Fixed\n";
  // An exact 32-pixel match with a red value of its own, so both size and colour tell this theme
  // from hicolor.
  write_png(chosen / "32x32/mimetypes/package-x-generic.png", 32, 90);
  const fs::path config = root / "config";
  fs::create_directories(config / "gtk-3.0");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string kept = old_config ? old_config : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  // The new config folder has no settings.ini yet, so just the two fallback themes remain.
  EXPECT_EQ(icon_theme_order(), (std::vector<std::string>{"Adwaita", "hicolor"})) << "none chosen";
  EXPECT_EQ(shell_icon_rgba("tst")->pixels[0], 200) << "hicolor's";

  // gtk-theme-name stands first as a decoy, so the whole key has to match, and the blanks around
  // the equals sign must be dropped. The file appears between two lookups, so the theme order
  // can't be kept from the first one.
  std::ofstream(config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-theme-name = Other\ngtk-icon-theme-name = Chosen\n";
  EXPECT_EQ(icon_theme_order(), (std::vector<std::string>{"Chosen", "Adwaita", "hicolor"}));
  auto icon = shell_icon_rgba("tst");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->pixels[0], 90) << "the chosen theme's";

  // Only in memory (CTest sets it): never the user's own settings.
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  GSettingsSchemaSource* src = backend && std::string(backend) == "memory" ? g_settings_schema_source_get_default() : nullptr;
  // The schema is looked up first because g_settings_new aborts the process when it isn't
  // installed. Only its presence matters, so the reference is released straight away.
  if (GSettingsSchema* schema = src ? g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE) : nullptr) {
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    // settings.ini still names Chosen, so Papirus in front proves which source comes first.
    g_settings_set_string(settings, "icon-theme", "Papirus");
    EXPECT_EQ(icon_theme_order().front(), "Papirus") << "GSettings before settings.ini";
    // The memory backend lasts as long as the process, so without the reset later lookups would
    // still see Papirus.
    g_settings_reset(settings, "icon-theme");
    g_object_unref(settings);
  }
  // A variable that was unset before is unset again, not left behind as an empty string.
  if (old_config) setenv("XDG_CONFIG_HOME", kept.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

TEST(DecodeIcon, SizeLimitAndBadBytes) {
  // 512 pixels a side is the largest picture accepted; 513 is refused although its PNG is valid.
  for (std::uint32_t n : {512u, 513u}) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 255);
    auto decoded = decode_icon_png(encode_png(px, n));
    EXPECT_EQ(decoded.has_value(), n == 512) << n;
  }
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(decode_icon_png(junk).has_value());
}

// Three callbacks stand in for the upload, the repaint request and the lookup. The lookup blocks
// until release is set, which splits the test in two: before it the fallback must be drawn, after
// it the texture must be there.
TEST(FileIconCache, LooksUpOffTheDrawingThreadAndFallsBackMeanwhile) {
  test::FrameDriver ui;
  std::mutex m;
  std::condition_variable cv;
  int loaded = 0, uploads = 0;
  bool release = false;  // the lookups wait for it, so the first frames surely draw the fallback
  const auto drawing_thread = std::this_thread::get_id();
  std::thread::id lookup_thread;
  FileIconCache cache(
      [&](const RgbaImage& img) {
        // Changed without the mutex, so the upload has to run on the drawing thread, which also
        // reads the count at the end.
        ++uploads;
        EXPECT_EQ(img.width, 2u);
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(42));
      },
      [&] {
        std::lock_guard lock(m);
        ++loaded;
        cv.notify_all();
      },
      [&](std::string_view ext) -> std::optional<RgbaImage> {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        // Written under the mutex and read after the wait below has held the same mutex, so the
        // two threads don't race.
        lookup_thread = std::this_thread::get_id();
        if (ext == "none") return std::nullopt;
        return RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)};
      });
  const Color a = opaque(200, 10, 10);
  ui.frames(2, [&] { cache.draw(ImGui::GetWindowDrawList(), {10, 10}, 32, "pdf", IconKind::document, a, a); });
  EXPECT_TRUE(ui.bounds_of(im_u32(a)).has_value()) << "the vector icon until the lookup is done";
  // The result is ignored; the call is there to start a second lookup, the one that finds no icon.
  cache.texture("none");
  {
    std::unique_lock lock(m);
    release = true;
    cv.notify_all();
    // The wait gives up the mutex, which the blocked lookups need to go on. Two loads are
    // expected, one for "pdf" and one for "none", and the time limit turns a hang into a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return loaded == 2; }));
  }
  EXPECT_NE(lookup_thread, drawing_thread);
  EXPECT_EQ(cache.texture("pdf"), reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(42)));
  EXPECT_EQ(cache.texture("none"), std::nullopt);
  // Asked again, the cache must hand out the stored texture and not upload a second time.
  EXPECT_EQ(cache.texture("pdf"), reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(42)));
  EXPECT_EQ(uploads, 1) << "one texture per extension";
}

}  // namespace
}  // namespace kvd
