/*
 * Starts Xvfb as a child process, learns its display number through a pipe and points DISPLAY at
 * it. The destructor stops the child and puts the old DISPLAY back. The environment belongs to the
 * whole process, so servers that overlap must end in reverse order of starting.
 */
#include "gui/harness/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvd::test {

std::unique_ptr<Xvfb> Xvfb::start(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // that its parent is still the same.
    if (::getppid() != parent) ::_exit(127);
    int fd = ::dup(fds[1]);  // without close-on-exec
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::string fd_text = std::to_string(fd);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", "-noreset", "+extension", "GLX", nullptr};
    ::execvp("Xvfb", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Created before the wait so that a failed start still stops and reaps the child; display_ is
  // empty until success, which leaves DISPLAY untouched.
  std::unique_ptr<Xvfb> x(new Xvfb);
  x->pid_ = pid;
  x->size_ = std::to_string(width) + "x" + std::to_string(height);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A read may return only part of the number, so pieces are joined until the newline: "9" and
  // then "9\n" give ":99".
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero means the pipe was closed without a complete number, as when Xvfb could not be run.
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return nullptr;  // the destructor stops it
  number.erase(number.find('\n'));
  x->display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) x->old_display_ = old;
  ::setenv("DISPLAY", x->display_.c_str(), 1);
  return x;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie remains.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!display_.empty()) {
    if (old_display_) {
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
}

}  // namespace kvd::test
