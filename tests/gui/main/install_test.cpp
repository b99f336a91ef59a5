// `cmake --install` into a fresh prefix, then the installed bridge with no program
// running: it starts the installed windowed program from its own folder and hands
// it a captured download, which finishes against nginx.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/json.h"
#include "gui/harness/xvfb.h"
#include "gui/store/settings.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// access alone would also accept a folder, whose execute bit means it may be entered, hence the
// second check.
bool executable(const fs::path& p) { return access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); }

// The bridge as a browser starts it: one framed message in, the framed reply out.
std::string run_bridge(const fs::path& bridge, const fs::path& data, const std::string& message,
                       const fs::path& scratch) {
  std::string frame(4, '\0');
  // The length goes in front as four bytes, lowest first: a message of 300 bytes, 0x12C, gives 2C
  // 01 00 00.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((message.size() >> (8 * i)) & 0xFF);
  test::write_file(scratch / "in", frame + message);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Plain files serve as standard input and output, so the bridge meets the end of input after one
  // message and cannot block on a full pipe.
  posix_spawn_file_actions_addopen(&fa, 0, (scratch / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env = test::environment_with("KVD_DATA_DIR", data.string());
  std::vector<char*> envp;
  // envp only points into env, so env must stay alive and unchanged until the spawn. The null
  // entry ends the list.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = bridge.string();
  char* argv[] = {path.data(), const_cast<char*>("chrome-extension://x/"), nullptr};
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) return "";
  posix_spawn_file_actions_destroy(&fa);
  // Waits for the bridge alone; the program it starts keeps running and is stopped by the test
  // through its pid.
  waitpid(pid, &status, 0);
  std::string bytes = test::read_file(scratch / "out");
  // Drops the four length bytes of the reply. Output too short to hold them gives an empty string,
  // the same as a failed spawn.
  return bytes.size() >= 4 ? bytes.substr(4) : "";
}

std::uint32_t png_width(const fs::path& p) {
  std::string b = test::read_file(p);
  if (b.size() < 24) return 0;
  // A PNG holds its width in bytes 16 to 19, highest first, behind the signature and the header
  // chunk's length and type. The casts to unsigned char matter: width 128 ends in byte 0x80, which
  // a signed char would turn into -128.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[16])) << 24) |
         (static_cast<unsigned char>(b[17]) << 16) | (static_cast<unsigned char>(b[18]) << 8) |
         static_cast<unsigned char>(b[19]);
}

TEST(Installed, ProgramsSideBySideAndTheBridgeStartsTheProgramForACapture) {
  test::TempDir dir("kvd-install");
  // The space in the name is deliberate: it shows that installing and starting work with such a
  // path and that the desktop entry quotes it.
  const fs::path prefix = dir / "a prefix";
  ASSERT_EQ(test::run_program({"cmake", "--install", KVD_BINARY_DIR, "--prefix", prefix.string()}, dir / "install.log"),
            0)
      << test::read_file(dir / "install.log");
  const fs::path bin = prefix / "bin";
  for (const char* program : {"MarluneDownloadManager", "kvd", "kvd-kopru"})
    EXPECT_TRUE(executable(bin / program)) << program;
  const std::string entry = test::read_file(prefix / "share/applications/marlune-download-manager.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + (bin / "MarluneDownloadManager").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=marlune-download-manager\n"), std::string::npos);
  for (std::uint32_t size : {16u, 32u, 48u, 128u}) {
    const fs::path png = prefix / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                         "apps/marlune-download-manager.png";
    EXPECT_EQ(test::run_program({"pngcheck", "-q", png.string()}), 0) << png;
    EXPECT_EQ(png_width(png), size) << png;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/marlune-download-manager.svg"));
  const std::string notices = test::read_file(prefix / "share/doc/MarluneDownloadManager/UCUNCU_TARAF.md");
  for (const char* library : {"Dear ImGui", "GLFW", "Duktape", "stb", "OpenSSL", "FreeType"})
    EXPECT_NE(notices.find("## " + std::string(library)), std::string::npos) << library;

  auto xvfb = test::Xvfb::start();
  // Placed after the checks of the installed files, so those still run on a machine without Xvfb.
  if (!xvfb) GTEST_SKIP() << "no Xvfb";
  test::Nginx nginx{test::NginxOptions{}};
  test::write_pattern_file(nginx.root() / "cap.bin", 700000, 41);
  const fs::path data = dir / "data", downloads = dir / "dl";
  fs::create_directories(data);
  fs::create_directories(downloads);
  store::Settings s = test::program_settings(downloads);
  s.tray_icon = false;
  // Must be on disk before the bridge runs, since the program it starts takes its download folder
  // from here.
  store::save_settings(data, s);

  EXPECT_EQ(run_bridge(bin / "kvd-kopru", data,
                       R"({"type":"download","url":")" + nginx.url("/cap.bin") + R"(","filename":"cap.bin"})", dir.path()),
            R"({"ok":true})");
  // Not polled: once the bridge has answered ok, the program must already have written its
  // endpoint.
  ASSERT_TRUE(fs::exists(data / "ipc.json"));
  auto endpoint = json::parse(test::read_file(data / "ipc.json"));
  ASSERT_TRUE(endpoint.has_value());
  const pid_t program = static_cast<pid_t>(endpoint->find("pid")->as_u64().value_or(0));
  // A pid that is not a number comes out as 0, and kill with 0 would signal the test's own process
  // group.
  ASSERT_GT(program, 0);
  // The link in /proc names the file really running, which proves that the bridge started the
  // installed program and not the one in the build folder.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe"), bin / "MarluneDownloadManager");
  const fs::path got = downloads / "cap.bin";
  const std::string want = test::sha256_file(nginx.root() / "cap.bin");
  // The list is saved within seconds of the row's change: Done there means finished.
  auto row_status = [&] {
    auto list = json::parse(fs::exists(data / "downloads.json") ? test::read_file(data / "downloads.json") : "");
    // A missing or unreadable list, or one without exactly one row, gives an empty status, so the
    // poll below simply tries again.
    if (!list || !list->if_array() || list->if_array()->size() != 1u) return std::string();
    const json::Value* st = list->if_array()->front().find("status");
    return st && st->if_string() ? *st->if_string() : std::string();
  };
  // Kept in a variable and asserted only after the program has been told to stop, because a failed
  // ASSERT here would leave the test at once with the program still running.
  const bool finished = test::eventually([&] { return row_status() == "Done"; }, 60s);
  kill(program, SIGTERM);
  // The program is not a child of this test, so waitpid cannot tell when it ends; the endpoint
  // file going away is the sign used instead.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(data / "ipc.json"); }, 30s));
  ASSERT_TRUE(finished) << row_status();
  EXPECT_EQ(test::sha256_file(got), want);
  // Read once more after the shutdown, to show that the last save kept the finished state.
  EXPECT_EQ(row_status(), "Done");
}

}  // namespace
}  // namespace kvd
