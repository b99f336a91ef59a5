// The test host runs the real server in its own process, as the windowed
// program will; clients of later work test against it the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ipc/client.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Runs the host as a child process and talks to it through ipc_request. The two share only the
// data folder, where the host leaves its endpoint file; the script, log and output lie outside it.
class IpcHost : public ::testing::Test {
 protected:
  void start(const std::string& script, std::vector<std::string> extra = {}) {
    test::write_file(dir_ / "script.json", script);
    std::vector<std::string> argv{KVD_IPC_HOST, "serve", "--dir", data().string(), "--script",
                                  (dir_ / "script.json").string(), "--log", (dir_ / "log.jsonl").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Numbered per start: a test that starts the host twice would otherwise find the earlier
    // "ready" line and go on too soon.
    const auto out = dir_ / ("host" + std::to_string(++starts_) + ".out");
    pid_ = test::spawn_program(argv, out);
    // Waits up to 500 times 10 ms, about 5 seconds. The host prints "ready" only after its server
    // has started, so calls may follow at once.
    for (int i = 0; i < 500; ++i) {
      if (test::read_file(out).starts_with("ready ")) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the host did not start";
  }
  void TearDown() override {
    // Tests that end the host themselves reset pid_ to -1, so a pid already reaped is not
    // signalled here.
    if (pid_ > 0) test::stop_program(pid_);
  }
  std::filesystem::path data() const { return dir_ / "data"; }
  Result<Reply> call(const std::string& cmd, std::uint64_t id = 0) {
    Request r;
    r.cmd = cmd;
    r.id = id;
    r.url = "https://e.org/a.zip";
    return ipc_request(std::move(r), data());
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int starts_ = 0;
};

TEST_F(IpcHost, ScriptedAnswersInTurnAndALogOfWhatArrived) {
  start(R"({"answers": {
    "enqueue": [{"ok": true, "error": "", "data": {"id": 1}}, {"ok": true, "error": "", "data": {"id": 2}}],
    "list": {"ok": true, "error": "", "data": []},
    "pause": {"ok": false, "error": "Bu kimlikte indirme yok: 9"}
  }})");
  struct Case {
    std::string cmd;
    std::string reply;
  };
  // The host picks entry min(n, size - 1): the third enqueue has n = 2 with two answers, so it
  // gets entry 1 again.
  const Case cases[] = {
      {"enqueue", "{\"ok\":true,\"error\":\"\",\"data\":{\"id\":1}}"},
      {"enqueue", "{\"ok\":true,\"error\":\"\",\"data\":{\"id\":2}}"},
      {"enqueue", "{\"ok\":true,\"error\":\"\",\"data\":{\"id\":2}}"},  // the last one repeats
      {"list", "{\"ok\":true,\"error\":\"\",\"data\":[]}"},
      {"pause", "{\"ok\":false,\"error\":\"Bu kimlikte indirme yok: 9\"}"},
      {"resume", "{\"ok\":true,\"error\":\"\"}"},  // not in the script
      {"show", "{\"ok\":true,\"error\":\"\"}"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.cmd, 9);
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_EQ(json::write(*reply), c.reply) << c.cmd;
  }
  // "show" is accepted before the host logs it; the others are logged before their answer.
  std::string log;
  EXPECT_TRUE(test::eventually([&] {
    log = test::read_file(dir_ / "log.jsonl");
    return std::count(log.begin(), log.end(), '\n') >= 7;
  }));
  // The wait above accepts seven lines or more; this one also catches a request logged twice.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7);
  EXPECT_NE(log.find("\"cmd\":\"show\",\"url\":\"https://e.org/a.zip\""), std::string::npos);
}

TEST_F(IpcHost, UnansweredCommandTimesOut) {
  // For null the host keeps the reply sender and never uses it, so the server waits its full 200
  // ms.
  start(R"({"answers": {"list": null}})", {"--wait-ms", "200"});
  auto reply = call("list");
  // The timeout arrives as an ordinary reply with an error text, not as a failed call.
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_EQ(reply->error, "program cevap vermedi");
}

TEST_F(IpcHost, DefaultRequestFindsTheHostThroughTheDataFolder) {
  start("{}");
  ::setenv("KVD_DATA_DIR", data().c_str(), 1);
  Request r;
  r.cmd = "show";
  // Given no folder, the request has to find it through KVD_DATA_DIR, which is removed before the
  // checks so that a failure cannot leave it set.
  auto reply = ipc_request(std::move(r));
  ::unsetenv("KVD_DATA_DIR");
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_TRUE(reply->ok);
}

TEST_F(IpcHost, EndsWithAndWithoutItsEndpointFile) {
  start("{}");
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // The child has been reaped, so its pid may be reused from here on.
  pid_ = -1;
  EXPECT_FALSE(std::filesystem::exists(data() / "ipc.json"));
  EXPECT_EQ(call("show").error().builtin_text(), "program calismiyor");

  // Killed outright, the host leaves a stale file behind: clients still know better.
  start("{}");
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // SIGKILL cannot be caught, so the host had no chance to remove its file; the pid in it belongs
  // to no running process.
  EXPECT_TRUE(std::filesystem::exists(data() / "ipc.json"));
  EXPECT_EQ(call("show").error().builtin_text(), "program calismiyor");
}

}  // namespace
}  // namespace kvd
