// `kvd mcp` under the official MCP SDK drives the core's loop (tests/mcp/core.test.mjs).
#include <gtest/gtest.h>

#include "gui/app/e2e.h"

namespace kvd::app::test {
namespace {

TEST(CoreHost, TheMcpSdkDrivesTheCore) {
  kvd::test::Nginx nginx(core_nginx());
  for (const char* sub : {"plain", "slow"}) std::filesystem::create_directories(nginx.root() / sub);
  kvd::test::write_pattern_file(nginx.root() / "plain" / "m.bin", 2 << 20, 41);
  kvd::test::write_pattern_file(nginx.root() / "slow" / "s.bin", 8 << 20, 42);
  CoreHost host;
  ASSERT_TRUE(host.start(nginx.ca_file()));
  const auto log = host.dir / "node.out";
  int rc = kvd::test::run_program({"env", "KVD_BIN=" KVD_BIN, "KVD_DATA_DIR=" + host.data().string(),
                                   "FILE_URL=" + nginx.url("/plain/m.bin"), "FILE_SIZE=" + std::to_string(2 << 20),
                                   "SLOW_URL=" + nginx.url("/slow/s.bin"), "node", "--test",
                                   KVD_SOURCE_DIR "/tests/mcp/core.test.mjs"},
                                  log);
  EXPECT_EQ(rc, 0) << kvd::test::read_file(log);
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kvd::app::test
