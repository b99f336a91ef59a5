// The real program's crash paths: a panic and a fatal signal before any window.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include "gui/crash/hook.h"
#include "gui/crash/report.h"
#include "support/files.h"

extern char** environ;

namespace kvd::crash {
namespace {

// The program's wait status, run with the data folder and one more variable.
int run_program_with(const std::filesystem::path& data, const std::string& variable) {
  std::vector<std::string> env{"KVD_DATA_DIR=" + data.string(), variable, "USER=kullanici"};
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (!v.starts_with("KVD_DATA_DIR=") && !v.starts_with("USER=") && !v.starts_with("KVD_TEST_")) env.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KVD_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, (data.parent_path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

TEST(CrashProgram, ATestPanicLeavesAScrubbedReportAndEnds101) {
  test::TempDir dir;
  const auto data = dir / "data";
  int status = run_program_with(data, "KVD_TEST_PANIC=");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 101);
  auto listed = list_reports(reports_dir(data));
  ASSERT_EQ(listed.size(), 1u);
  const Report& r = listed[0].second;
  EXPECT_EQ(r.kind, "panic");
  EXPECT_EQ(r.message, R"(test hatası: "<yol>" <adres>)");
  EXPECT_EQ(r.thread, "main");
  // A build may name its sources absolutely or relative to the build folder (a compiler cache does).
  EXPECT_NE(r.location.find("src/gui/main/program.cpp:"), std::string::npos) << r.location;
  EXPECT_NE(test::read_file(dir / "stderr").find("panic"), std::string::npos) << "the previous hook ran too";
}

TEST(CrashProgram, AFatalSignalLeavesANoteTheNextStartReports) {
  test::TempDir dir;
  const auto data = dir / "data";
  int status = run_program_with(data, "KVD_TEST_CRASH=1");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the process ends as it would have";
  EXPECT_TRUE(list_reports(reports_dir(data)).empty());

  harvest_crash_notes(data);
  auto listed = list_reports(reports_dir(data));
  ASSERT_EQ(listed.size(), 1u);
  const Report& r = listed[0].second;
  EXPECT_EQ(r.kind, "windows");
  EXPECT_EQ(r.message, "istisna 0x0000000B");
  EXPECT_TRUE(r.location.starts_with("MarluneDownloadManager+0x")) << r.location;
  EXPECT_EQ(r.location.find("kullanici"), std::string::npos);
}

}  // namespace
}  // namespace kvd::crash
