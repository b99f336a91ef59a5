/*
 * Starts child processes through posix_spawnp, and waits for them or for a process that need not
 * be a child. SpawnSetup holds the attributes and file actions; callers add their redirections
 * before calling spawn, and the child carries them out in the order they were added.
 * spawn_detached leaves the reaping to a thread, while run_captured reads the output to its end
 * and then reaps on the calling thread.
 */
#include "gui/winsys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "base/fd.h"

extern char** environ;

namespace kvd::winsys {

namespace {

// What every child gets: no blocked signals (the program blocks SIGTERM and
// SIGINT for its signal thread) and default actions (SIGPIPE is ignored here).
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};

  explicit SpawnSetup(bool own_session) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A session of its own has no controlling terminal, so Ctrl+C or a hangup on ours does not
    // reach the child.
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void null_on(int fd, int flags) { posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0); }

  std::expected<pid_t, int> spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(ENOENT);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers lead into argv's strings, which must stay unchanged until posix_spawnp returns;
    // the cast only satisfies its signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (int e = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ); e != 0)
      return std::unexpected(e);
    return pid;
  }
};

// A signal does not end the wait: EINTR tries again. The result is -1 when the child ended by a
// signal and also when waitpid itself fails.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& folder) {
  SpawnSetup setup(true);
  setup.null_on(0, O_RDONLY);
  setup.null_on(1, O_WRONLY);
  setup.null_on(2, O_WRONLY);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  auto pid = setup.spawn(argv);
  if (!pid) return std::unexpected(std::error_code(pid.error(), std::generic_category()));
  // Programs such as xdg-open hand over and end quickly; a viewer may stay for
  // hours. Either way one waiting thread, then nothing left behind.
  std::thread([p = *pid] { wait_child(p); }).detach();
  return {};
}

std::optional<Captured> run_captured(const std::vector<std::string>& argv, std::size_t max_out) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  SpawnSetup setup(false);
  setup.null_on(0, O_RDONLY);
  // The copy on descriptor 1 loses close-on-exec and survives into the program; the pipe's own two
  // descriptors close at exec.
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  setup.null_on(2, O_WRONLY);
  auto pid = setup.spawn(argv);
  // Our copy of the write end has to go before the loop below: while it is open, read never
  // reports end of file.
  write_end.reset();
  if (!pid) return std::nullopt;
  Captured result;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past max_out is still read, then dropped, so the child does not block on a full pipe.
    // With max_out 5000 and two reads of 4096 bytes, the second one adds 904.
    std::size_t room = max_out - std::min(max_out, result.out.size());
    result.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  // Reaped after the output has ended; waiting first could hang on a child that is itself waiting
  // for room in the pipe.
  result.exit_code = wait_child(*pid);
  return result;
}

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
  // pid_t is signed, so a larger number would turn negative in the cast below.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
  // A pidfd becomes readable when the process ends, whoever its parent is.
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return;  // gone already (or no such process)
  UniqueFd handle(static_cast<int>(fd));
  pollfd p{handle.get(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew each round, so interrupted polls do not stretch the limit. A rest below one
    // millisecond is cut to 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (r != 0 && !(r < 0 && errno == EINTR)) return;
  }
}

}  // namespace kvd::winsys
