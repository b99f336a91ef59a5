// The real program on a private X server, driven by a real MCP client: `kvd mcp`
// under the official SDK (tests/mcp/window.test.mjs) adds a download of a file
// that nginx serves; the row runs to Done, the file equals the source, SIGTERM
// saves and ends with 0, and a restart lists the row as Done. Screenshots of the
// running row, the finished one and the restart land in build/test-shots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 12 << 20;

// The one row of the list, or null.
json::Value only_row(const RealProgram& program) {
  auto rows = program.rows();
  return rows.size() == 1 ? rows.front() : json::Value();
}

std::string status_of(const RealProgram& program) {
  auto r = only_row(program);
  const auto* s = r.find("status");
  return s && s->if_string() ? *s->if_string() : "";
}

void screenshot(const Xvfb& x, const std::string& name) {
  auto shots = fs::path(KVD_BINARY_DIR) / "test-shots";
  fs::create_directories(shots);
  run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", x.size(), "-i", x.display(),
               "-frames:v", "1", (shots / name).string()});
}

TEST(ProgramWithMcp, ADownloadAddedByAnMcpClientRunsToDoneAndSurvivesARestart) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  NginxOptions o;
  // Slow enough that the running row can be seen, with four connections.
  o.main.directives = "location /slow/ { limit_rate 768k; }\n";
  Nginx nginx(o);
  fs::create_directories(nginx.root() / "slow");
  const fs::path source = nginx.root() / "slow" / "payload.bin";
  write_pattern_file(source, kSize, 77);

  TempDir dir("program-mcp");
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir.path() / "data";
  const fs::path downloads = dir.path() / "dl";
  fs::create_directories(downloads);
  store::Settings s = program_settings(downloads);
  s.connections = 4;
  store::save_settings(program.data, s);
  ASSERT_TRUE(program.start(dir.path() / "program.log")) << read_file(dir.path() / "program.log");

  const std::string url = nginx.url("/slow/payload.bin");
  const fs::path node_log = dir.path() / "node.out";
  pid_t node = spawn_program({"env", "KVD_BIN=" KVD_BIN, "KVD_DATA_DIR=" + program.data.string(), "FILE_URL=" + url,
                              "FILE_SIZE=" + std::to_string(kSize), "node", "--test",
                              KVD_SOURCE_DIR "/tests/mcp/window.test.mjs"},
                             node_log);
  ASSERT_GT(node, 0);
  ASSERT_TRUE(eventually([&] {
    auto r = only_row(program);
    const auto* got = r.find("downloaded");
    return status_of(program) == "downloading" && got && got->as_u64() && *got->as_u64() > kSize / 8;
  }, 60s)) << "the row never ran";
  screenshot(*x, "program_mcp_running.png");

  int node_status = 0;
  ASSERT_EQ(::waitpid(node, &node_status, 0), node);
  ASSERT_TRUE(WIFEXITED(node_status) && WEXITSTATUS(node_status) == 0) << read_file(node_log);
  EXPECT_EQ(status_of(program), "done");
  const fs::path file = downloads / "payload.bin";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), kSize);
  EXPECT_TRUE(read_file(file) == read_file(source)) << "the file differs from the source";
  screenshot(*x, "program_mcp_done.png");

  ASSERT_EQ(program.terminate(), 0);
  auto saved = store::load_downloads(program.data);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, store::ItemStatus::Done);
  EXPECT_EQ(saved[0].url, url);

  ASSERT_TRUE(program.start(dir.path() / "program2.log")) << read_file(dir.path() / "program2.log");
  EXPECT_EQ(status_of(program), "done");
  screenshot(*x, "program_mcp_restart.png");
  EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace kvd::test
