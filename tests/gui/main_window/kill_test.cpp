// The real program killed (SIGKILL) at random moments while three downloads run
// from a throttled nginx, and started again each time: in the end every file
// equals its source and the list holds every row once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "ipc/client.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each draw is cut to its low byte. The same generator later picks the kill moments, so adding or
// moving a draw changes both for a given seed.
std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// False when no reply came as well as when the program refused.
bool resume(const fs::path& data, std::uint64_t id) {
  Request r;
  r.cmd = "resume";
  r.id = id;
  auto reply = ipc_request(r, data);
  return reply && reply->ok;
}

TEST(ProgramKilled, EveryFileEqualsItsSourceAndEveryRowIsKeptOnce) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  NginxOptions options;
  // nginx applies limit_rate per request, so four connections together get about 640 KB/s. Even
  // the smallest file then needs over two seconds, longer than the longest pause before a kill,
  // and progress has to build up across restarts.
  options.main.directives = "location /slow/ { limit_rate 160k; }\n";
  Nginx nginx(options);
  // The seed is traced so that a failing run's contents and pauses can be drawn again.
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  TempDir dir("program-killed");
  const fs::path dl = dir.path() / "dl";
  fs::create_directories(dl);
  fs::create_directories(nginx.root() / "slow");
  const char* names[] = {"one.bin", "two.iso", "three.zip"};
  std::vector<std::string> sources;
  std::vector<store::Item> rows;
  for (std::uint64_t i = 0; i < 3; ++i) {
    // The sizes are 1,500,000, 1,750,000 and 2,000,000 bytes.
    sources.push_back(random_bytes(rng, 1'500'000 + i * 250'000));
    write_file(nginx.root() / "slow" / names[i], sources.back());
    store::Item row;
    row.id = i + 1;
    row.url = nginx.url(std::string("/slow/") + names[i]);
    row.dest = dl / names[i];
    // Rows start out stopped, and start_all() sets them going by asking for each one.
    row.status = store::ItemStatus::Stopped;
    rows.push_back(row);
  }
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir.path() / "data";
  auto settings = program_settings(dl);
  settings.connections = 4;
  ASSERT_TRUE(store::save_settings(program.data, settings));
  ASSERT_TRUE(store::save_downloads(program.data, rows));

  // Returns nothing because the ASSERT macros need a void function.
  auto start_all = [&] {
    ASSERT_TRUE(program.start(dir.path() / "program.log"));
    for (const auto& row : rows) ASSERT_TRUE(resume(program.data, row.id));
  };
  std::uniform_int_distribution<int> moment(50, 600);
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    start_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
    // SIGKILL cannot be caught, so the disk holds just what the program had written while running.
    // Waiting for its exit keeps the old process from overlapping the check and the next start.
    ASSERT_EQ(::kill(program.pid, SIGKILL), 0);
    program.wait_exit();
    // Each start reads the list the last one left: never a rejected one.
    ASSERT_EQ(store::load_downloads(program.data).size(), 3u);
  }

  // After twenty kills, this run is left alone to finish.
  start_all();
  auto all_done = [&] {
    auto listed = program.rows();
    // A short or failed listing counts as not done yet, so it is simply polled again.
    if (listed.size() != 3) return false;
    for (const auto& r : listed)
      if (r.if_object()->at("status").if_string() == nullptr || *r.if_object()->at("status").if_string() != "done")
        return false;
    return true;
  };
  ASSERT_TRUE(eventually(all_done, 60s));
  // The program must have ended before its files and saved list are read below.
  EXPECT_EQ(program.terminate(), 0);

  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_file(dl / names[i]) == sources[i]) << "the file differs from its source";
    EXPECT_FALSE(fs::exists(dl / (std::string(names[i]) + ".part")));
  }
  auto saved = store::load_downloads(program.data);
  ASSERT_EQ(saved.size(), 3u);
  // Sets drop duplicates, so three entries from three saved rows mean that none repeats.
  std::set<std::uint64_t> ids;
  std::set<fs::path> dests;
  for (const auto& row : saved) {
    ids.insert(row.id);
    dests.insert(row.dest);
  }
  EXPECT_EQ(ids.size(), 3u) << "unique ids";
  EXPECT_EQ(dests.size(), 3u) << "every row once";
  for (const auto& e : fs::directory_iterator(program.data))
    EXPECT_EQ(e.path().filename().string().find(".rejected-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace kvd::test
