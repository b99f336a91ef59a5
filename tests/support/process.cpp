/*
 * Starts, watches and stops child processes by way of fork, signals and Linux's /proc.
 * run_program() waits for an exit status, while start_peer() returns a server's PID once its ports
 * are open. On each round it looks for an exit, for a lost port in the logs and for the owner of
 * each listening socket. A lost port leads to another attempt with a new command from prepare(); a
 * timeout ends the start. A PID handed out has to go to stop_program(), which also reaps the
 * child.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace kvd::test {

namespace {

// Everything the child needs is made before fork: only async-signal-safe calls after it.
pid_t start(const std::vector<std::string>& argv, const std::filesystem::path& output, bool tie_to_parent) {
  if (argv.empty()) throw std::invalid_argument("empty command");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec keeps these descriptors out of the new program, while the copies dup2() makes in
  // the child stay open. Appending lets several runs share one log.
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("cannot open " + output.string());
  // Taken before the fork: if the parent dies before the child has called prctl(), no signal will
  // come, and the changed parent PID is the only sign. Linux ties that signal to the thread that
  // forked, so start a peer from a thread that outlives it.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A test that crashes must not leave its peers running.
    if (tie_to_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  return pid;
}

}  // namespace

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> env{name + "=" + value};
  // The "=" is part of the comparison, so setting PATH replaces "PATH=..." but keeps
  // "PATH_INFO=...".
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(name + "=")) env.emplace_back(*e);
  return env;
}

// Returns the exit status, or -1 when a signal ended the program or the wait failed. A program
// that could not be executed gives 127, from the child's _exit() in start().
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  pid_t pid = start(argv, output, true);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t spawn_program(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  return start(argv, output, true);
}

double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name may itself hold spaces and parentheses, so fields are counted from the last
  // ")". Eleven are skipped from there, which leaves user and system time next.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  // The times are in clock ticks: 150 user and 50 system ticks at 100 per second give 2.0.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void stop_program(pid_t pid, std::chrono::milliseconds grace) {
  // kill() takes 0 and negative numbers as groups of processes, so the -1 of a failed start must
  // not get through.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error such as ECHILD, for a PID already reaped, ends the wait too, since there is nothing
    // left to stop.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

namespace {

namespace fs = std::filesystem;

// `pid` and every process below it.
std::set<pid_t> family_of(pid_t pid) {
  // One pass over /proc maps parents to children, and the walk below goes down from `pid`. A
  // process that ends during the scan is skipped.
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent) children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::set<pid_t> family{pid};
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(p); it != end; ++it)
      if (family.insert(it->second).second) todo.push_back(it->second);
  }
  return family;
}

// An address as /proc/net/tcp prints it: the raw 32 bits in hex, then the port.
std::string proc_address(const std::string& host, std::uint16_t port) {
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) throw std::runtime_error("not an IPv4 address: " + host);
  char out[16];
  std::snprintf(out, sizeof out, "%08X:%04X", static_cast<unsigned>(a.s_addr), static_cast<unsigned>(port));
  return out;
}

enum class Owner { Nobody, Peer, Stranger, Unknown };

// Who listens on `at`: nobody yet, the peer `pid` (or a child of it), another process, or
// we may not look (a peer that dropped its privileges, without ptrace rights).
Owner listener_of(pid_t pid, const ListenAddress& at) {
  std::ifstream in("/proc/net/tcp");
  if (!in) return Owner::Unknown;
  const std::string exact = proc_address(at.host, at.port), any = proc_address("0.0.0.0", at.port);
  std::set<std::string> sockets;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    // 0A is the LISTEN state. The inode links the two halves of the search: an open socket appears
    // under /proc/PID/fd as a link to "socket:[inode]".
    if (state == "0A" && (local == exact || local == any) && inode != "0") sockets.insert("socket:[" + inode + "]");
  }
  if (sockets.empty()) return Owner::Nobody;
  bool hidden = false;
  for (pid_t p : family_of(pid)) {
    const std::string folder = "/proc/" + std::to_string(p) + "/fd";
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
      hidden = hidden || errno == EACCES || errno == EPERM;
      continue;
    }
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
      char target[64];
      const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
      // readlinkat() adds no final zero, so the length it returned marks the end of the text.
      if (n > 0 && sockets.contains(std::string(target, static_cast<std::size_t>(n)))) {
        found = true;
        break;
      }
    }
    ::closedir(d);
    if (found) return Owner::Peer;
  }
  // Not finding the socket proves a stranger only if every descriptor folder could be looked into;
  // one closed to us leaves the question open.
  return hidden ? Owner::Unknown : Owner::Stranger;
}

// The peer's logs, read from where they stood at its start.
class NewLogText {
 public:
  explicit NewLogText(fs::path folder) : folder_(std::move(folder)) {
    for (const fs::path& p : files()) {
      std::error_code ec;
      const auto size = fs::file_size(p, ec);
      if (!ec) from_[p] = size;
    }
  }

  bool contains(std::string_view text) const {
    for (const fs::path& p : files()) {
      std::ifstream in(p, std::ios::binary);
      auto it = from_.find(p);
      // A file that was not there at construction has no entry and is read from its beginning.
      if (it != from_.end()) in.seekg(static_cast<std::streamoff>(it->second));
      const std::string added(std::istreambuf_iterator<char>(in), {});
      if (added.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    if (folder_.empty()) return out;
    for (const auto& entry : fs::directory_iterator(folder_, ec))
      if (entry.path().extension() == ".log") out.push_back(entry.path());
    return out;
  }

  fs::path folder_;
  std::map<fs::path, std::uintmax_t> from_;
};

enum class Start { Ready, Failed, Stuck };

Start wait_until_listening(pid_t& pid, const PeerCommand& command, const NewLogText& logs,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<bool> up(command.listens.size(), false);
  for (;;) {
    int status = 0;
    // Any exit counts as a failure, even with status 0, so a peer has to stay in the foreground.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid() has freed the PID, so the caller's variable is cleared to keep stop_program()
      // from signalling whoever gets it next.
      pid = -1;
      return Start::Failed;
    }
    // "ddress": peers write it with a capital or without.
    if (logs.contains("ddress already in use")) return Start::Failed;
    // Stays true when the command lists no ports, so such a peer is ready on the first round.
    bool all = true;
    for (std::size_t i = 0; i < up.size(); ++i) {
      if (up[i]) continue;
      switch (listener_of(pid, command.listens[i])) {
        case Owner::Peer:
          up[i] = true;
          break;
        case Owner::Stranger:
          // Its answer is not the peer's: the peer cannot have this port.
          return Start::Failed;
        case Owner::Unknown: {
          // The owner cannot be seen, so a port that accepts a connection is taken as the peer's.
          const int fd = connect_tcp(command.listens[i].host, command.listens[i].port);
          if (fd >= 0) ::close(fd);
          up[i] = fd >= 0;
          break;
        }
        case Owner::Nobody:
          break;
      }
      all = all && up[i];
    }
    if (all) return Start::Ready;
    if (std::chrono::steady_clock::now() >= deadline) return Start::Stuck;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

pid_t start_peer(const std::function<PeerCommand()>& prepare, int attempts, std::chrono::milliseconds timeout) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const PeerCommand command = prepare();
    // Must be made before the spawn: attempts may append to the same files, and an old "already in
    // use" line would otherwise fail the new one.
    const NewLogText logs(command.log_folder);
    pid_t pid = spawn_program(command.argv, command.output);
    const Start start = wait_until_listening(pid, command, logs, timeout);
    if (start == Start::Ready) return pid;
    // A peer that lost a port may still be running and holding its other ports, so it has to go
    // before the next attempt.
    stop_program(pid);
    if (start == Start::Stuck) break;
    std::cerr << command.argv.at(0) << " did not come up on its ports (attempt " << attempt << " of " << attempts
              << ")\n";
  }
  return -1;
}

}  // namespace kvd::test
