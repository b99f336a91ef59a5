/*
 * Hands a request to the windowed program and, when nobody is there to take it, starts that
 * program and resends the request until a time limit runs out. Each exchange is sorted into four
 * outcomes, and only Absent on the first try leads to a start. The start forks twice, with a
 * close-on-exec pipe telling the caller whether execv worked.
 */
#include "bin/kvd-kopru/launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "base/program.h"
#include "ipc/client.h"
#include "ipc/data_dir.h"

namespace kvd::kopru {

namespace {

[[noreturn]] void child_fail(int report_fd) {
  // Saved first because write may change errno. Any bytes sent here make the parent's read count
  // the start as failed.
  int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

// In the grandchild: only async-signal-safe calls until execv.
[[noreturn]] void exec_program(const char* path, int report_fd) {
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) child_fail(report_fd);
  for (int fd = 0; fd < 3; ++fd)
    if (::dup2(null, fd) < 0) child_fail(report_fd);
  // With stdio closed, open may itself have returned 0, 1 or 2, and that descriptor has to stay.
  if (null > 2) ::close(null);
  // The browser's pipes and anything else we hold stay with us.
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  // Ignored signals survive exec: give the program the defaults back.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  char* const argv[] = {const_cast<char*>(path), nullptr};
  ::execv(path, argv);
  child_fail(report_fd);
}

enum class Outcome { Accepted, Refused, Absent, Failed };

// Sets refusal only for Refused; the other outcomes leave it alone.
Outcome attempt(const Request& request, const LaunchPlan& plan, std::string& refusal) {
  auto reply = ipc_exchange(request, plan.data_dir);
  if (!reply) return reply.error().connected ? Outcome::Failed : Outcome::Absent;
  if (reply->ok) return Outcome::Accepted;
  refusal = std::move(reply->error);
  return Outcome::Refused;
}

}  // namespace

bool start_detached(const std::filesystem::path& program) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  // Built before fork, so that the child needs no memory allocation.
  const std::string path = program.string();
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    if (::setsid() < 0) child_fail(report[1]);
    // After the second fork the program is no session leader, so opening a terminal cannot make it
    // the controlling one.
    pid_t grandchild = ::fork();
    if (grandchild < 0) child_fail(report[1]);
    if (grandchild > 0) ::_exit(0);
    exec_program(path.c_str(), report[1]);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when execv succeeded.
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // End of file comes once all write ends are closed, the program's by execv. The exit status also
  // rules out a middle process killed before it forked.
  return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

LaunchPlan default_plan() {
  LaunchPlan plan;
  plan.data_dir = data_dir();
  if (auto dir = program_dir()) plan.program = *dir / PROGRAM_NAME;
  return plan;
}

Status send_or_launch(Request request) { return send_or_launch(std::move(request), default_plan()); }

Status send_or_launch(Request request, const LaunchPlan& plan) {
  std::string refusal;
  switch (attempt(request, plan, refusal)) {
    case Outcome::Accepted: return {};
    case Outcome::Refused: return fail(Error::message(std::move(refusal)));
    // Running but not answering: a second program on the same data files would be worse.
    case Outcome::Failed: return fail_key("err.app_no_answer");
    case Outcome::Absent: break;
  }
  if (!plan.program) return fail_key("err.app_start");
  if (!start_detached(*plan.program) && !start_detached(*plan.program))
    return fail_key("err.app_start");

  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    // Checked before the pause: 15000 ms with pauses of 300 ms allows at most about 50 tries.
    if (std::chrono::steady_clock::now() - t0 >= plan.budget) return fail_key("err.app_no_answer");
    std::this_thread::sleep_for(plan.pause);
    switch (attempt(request, plan, refusal)) {
      case Outcome::Accepted: return {};
      case Outcome::Refused: return fail(Error::message(std::move(refusal)));
      case Outcome::Absent:
      // Unlike on the first try, Failed is retried, since a program still starting may connect
      // before it can answer.
      case Outcome::Failed: break;
    }
  }
}

}  // namespace kvd::kopru
