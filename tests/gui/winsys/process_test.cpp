/*
 * Runs real programs to check how children are started, captured and waited for. The detached
 * child is a shell script that reports its own arguments, signal state, session and folder through
 * a file, which the test reads once it appears. Captured runs are judged by exit code and output,
 * and waits by whether they return while the process is gone, running or killed. Children started
 * by the test's own helper are reaped here with waitpid.
 */
#include "gui/winsys/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace kvd::winsys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened gives an empty string, which zombie_children() needs: a process may
// end between the listing and the read.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Children of ours that have ended and not been reaped.
int zombie_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = slurp(entry.path() / "stat");
    // The command name may itself hold spaces or parentheses, so the fields are counted from the
    // last one: "42 (a) b) Z 7" leaves "Z 7", the state and the parent.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') ++count;
  }
  return count;
}

// The script writes its arguments and its process facts, then renames the
// file into place, so a reader never sees half of it.
const char* kReport =
    "printf '%s\\n' \"$@\" > \"$OUT.tmp\"; grep -E '^Sig(Blk|Ign)' /proc/self/status >> \"$OUT.tmp\";"
    " read -r a b c d e sid rest < /proc/self/stat; echo \"sid=$sid pid=$$\" >> \"$OUT.tmp\";"
    " echo \"cwd=$(pwd)\" >> \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"";

TEST(Spawn, ArgumentsArriveUntouchedWithNoBlockedSignalsInASessionOfTheirOwnAndTheChildIsReaped) {
  kvd::test::TempDir dir{"kvd-spawn"};
  fs::path out = dir / "report";
  ::setenv("OUT", out.c_str(), 1);
  // The program blocks these for its signal thread; a child must not inherit that.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  // Ignored here (sockets), but a child must see a broken pipe as usual.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  // The second "sh" becomes $0, so "$@" starts at "a b". If a shell parsed the arguments again,
  // the touch would leave a file named pwned.
  ASSERT_TRUE(spawn_detached({"sh", "-c", kReport, "sh", "a b", "$(touch pwned)", "; rm -rf x", "*"}, dir.path()));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(kvd::test::eventually([&] { return fs::exists(out); }, 30s));
  std::string report = slurp(out);
  EXPECT_NE(report.find("a b\n$(touch pwned)\n; rm -rf x\n*\n"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_NE(report.find("cwd=" + fs::canonical(dir.path()).string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("SigBlk:\t0000000000000000"), std::string::npos) << report;
  auto ign_at = report.find("SigIgn:\t");
  ASSERT_NE(ign_at, std::string::npos);
  // Skips the 8 characters of the label and reads 16 hex digits. Signal n is bit n - 1, so
  // SIGPIPE, 13, is mask 0x1000.
  unsigned long long ignored = std::stoull(report.substr(ign_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << report;
  auto sid_at = report.find("sid=");
  ASSERT_NE(sid_at, std::string::npos);
  std::istringstream ids(report.substr(sid_at));
  std::string sid, pid;
  ids >> sid >> pid;
  // A session's id is the pid of the process that began it, so equal numbers mean the child leads
  // its own.
  EXPECT_EQ(sid.substr(4), pid.substr(4));
  // Polled, because the report is in place slightly before the shell has ended and been reaped.
  EXPECT_TRUE(kvd::test::eventually([] { return zombie_children() == 0; }, 30s));
}

TEST(Spawn, AProgramThatIsNotThereIsAFailure) {
  auto missing = spawn_detached({"kvd-no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
  EXPECT_FALSE(spawn_detached({}));
  EXPECT_FALSE(spawn_detached({"true"}, "/nonexistent-folder"));
  EXPECT_FALSE(run_captured({"kvd-no-such-program-anywhere"}));
}

TEST(RunCaptured, GivesTheExitCodeAndTheOutput) {
  auto done = run_captured({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->out, "out\n");
  // 100000 bytes are more than a pipe holds by default, so head exits with 0 only if the output
  // past the limit is still read and dropped.
  auto capped = run_captured({"sh", "-c", "head -c 100000 /dev/zero"}, 10);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->exit_code, 0);
  EXPECT_EQ(capped->out.size(), 10u);
  auto killed = run_captured({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  // A program ended by a signal has no exit code; -1 stands for that.
  EXPECT_EQ(killed->exit_code, -1);
}

TEST(WaitForProcessExit, ReturnsWhenTheProcessEndsIsGoneOrTheLimitPasses) {
  pid_t gone = kvd::test::spawn_program({"true"});
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  wait_for_process_exit(static_cast<std::uint32_t>(gone), 1h);  // returns at once, or the test times out
  wait_for_process_exit(0, 1h);

  pid_t sleeper = kvd::test::spawn_program({"sleep", "600"});
  ASSERT_GT(sleeper, 0);
  wait_for_process_exit(static_cast<std::uint32_t>(sleeper), 50ms);
  EXPECT_EQ(::kill(sleeper, 0), 0) << "the limit ended the wait, not the process";

  std::thread killer([&] { ::kill(sleeper, SIGKILL); });
  // The killed child stays a zombie until the waitpid below, so the wait has to end on that too.
  // It must not reap the child itself, or waitpid would not return its pid.
  wait_for_process_exit(static_cast<std::uint32_t>(sleeper), 1h);
  killer.join();
  int status = 0;
  EXPECT_EQ(::waitpid(sleeper, &status, 0), sleeper);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace kvd::winsys
