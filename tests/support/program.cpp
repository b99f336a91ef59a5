/*
 * Runs a real windowed program as a child of the test, asks it for its rows over the ipc channel
 * and handles its windows through xdotool. launch sets pid, on which terminate, wait_exit and the
 * destructor act; wait_exit sets it back to -1, so the destructor stops only a child that was not
 * waited for. The window queries write their scratch output into the parent of the data folder,
 * which must therefore exist and be writable. focus and origin use the first window that windows()
 * finds.
 */
#include "support/program.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "ipc/client.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

store::Settings program_settings(const fs::path& downloads) {
  store::Settings s = store::Settings::make_default();
  s.lang = "en";
  s.folder = downloads;
  s.local_api = true;
  s.ask_info = false;
  s.prevent_sleep = false;
  // A program under test reaches no service of ours on the internet.
  s.auto_update = false;
  s.vpn_auto_update = false;
  return s;
}

int xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::vector<std::string> xdotool_lines(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path out = scratch / "xdotool.out";
  fs::remove(out);  // the output is appended to
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_program(argv, out);
  std::vector<std::string> lines;
  // The exit status is not looked at: a run that left no file gives an empty list, just like a
  // search without a match.
  std::istringstream in(fs::exists(out) ? read_file(out) : "");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool copy_with_xclip(const fs::path& scratch, const std::string& text) {
  write_file(scratch / "clip.txt", text);
  if (run_program({"xclip", "-selection", "clipboard", "-i", (scratch / "clip.txt").string()}) != 0) return false;
  // xclip's background half sends the claim after its first half has ended: the
  // copy is done once the clipboard gives the text back.
  const fs::path out = scratch / "clip.out";
  // Each try starts without the old file. Output is appended, so a first answer "a" followed by
  // "ab" would read back as "aab" and never equal the text.
  return eventually([&] {
    fs::remove(out);
    return run_program({"xclip", "-selection", "clipboard", "-o"}, out) == 0 && read_file(out) == text;
  });
}

namespace {

// `run(argv)` for the program with `args`, its data folder in KVD_DATA_DIR; the
// test's own KVD_DATA_DIR is put back after.
template <class Run>
auto with_data_folder(const RealProgram& p, const std::vector<std::string>& args, Run run) {
  std::vector<std::string> argv{p.program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const char* old = std::getenv("KVD_DATA_DIR");
  // A copy, because setenv may invalidate the pointer getenv gave. The optional keeps "not set"
  // apart from "set but empty", so a variable that was absent is removed again below.
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("KVD_DATA_DIR", p.data.c_str(), 1);
  auto result = run(argv);
  if (kept) {
    ::setenv("KVD_DATA_DIR", kept->c_str(), 1);
  } else {
    ::unsetenv("KVD_DATA_DIR");
  }
  return result;
}

}  // namespace

bool RealProgram::launch(const fs::path& log, const std::vector<std::string>& args) {
  pid = with_data_folder(*this, args, [&](const std::vector<std::string>& argv) { return spawn_program(argv, log); });
  if (pid <= 0) return false;
  auto answers = [&] {
    Request list;
    list.cmd = "list";
    auto reply = ipc_request(list, data);
    return reply && reply->ok;
  };
  // On a timeout pid stays set, so the destructor still stops a program that started but never
  // answered.
  return eventually(answers, 60s);
}

bool RealProgram::start(const fs::path& log, const std::vector<std::string>& args) {
  // The window is looked for only after the channel answers, so the two limits add up to about 90
  // seconds. Exactly one visible window must match; two count as not started.
  return launch(log, args) && eventually([&] { return windows().size() == 1; }, 30s);
}

int RealProgram::start_again(const std::vector<std::string>& args, const fs::path& log) const {
  return with_data_folder(*this, args, [&](const std::vector<std::string>& argv) { return run_program(argv, log); });
}

int RealProgram::terminate() {
  // kill takes 0 as the caller's own process group and -1 as every process it may signal, so
  // neither may reach it.
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return -1;
  return wait_exit();
}

int RealProgram::wait_exit() {
  if (pid <= 0) return -1;
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, 0);
  // Cleared even when waitpid fails: the system may give a reaped PID to another process, which a
  // later call must not signal.
  pid = -1;
  return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RealProgram::~RealProgram() {
  if (pid > 0) stop_program(pid);
}

std::vector<json::Value> RealProgram::rows() const {
  Request list;
  list.cmd = "list";
  auto reply = ipc_request(list, data);
  if (!reply || !reply->ok || !reply->data.if_array()) return {};
  return *reply->data.if_array();
}

std::vector<std::string> RealProgram::windows(bool visible_only) const {
  std::vector<std::string> args{"search"};
  if (visible_only) args.push_back("--onlyvisible");
  // xdotool reads the name as a regular expression. The anchors keep out windows whose title
  // merely contains the program's title.
  args.insert(args.end(), {"--name", std::string("^") + kProgramTitle + "$"});
  return xdotool_lines(args, data.parent_path());
}

std::string RealProgram::focus(int x, int y) const {
  const std::vector<std::string> found = windows();
  if (found.empty()) return "";
  xdotool({"mousemove", "--window", found.front(), std::to_string(x), std::to_string(y)});
  // --sync returns once the window has the focus, so keys sent right afterwards go to it.
  xdotool({"windowfocus", "--sync", found.front()});
  return found.front();
}

std::optional<std::pair<int, int>> RealProgram::origin() const {
  const std::vector<std::string> found = windows();
  if (found.empty()) return std::nullopt;
  std::optional<int> x, y;
  for (const std::string& line : xdotool_lines({"getwindowgeometry", "--shell", found.front()}, data.parent_path())) {
    // --shell prints NAME=value lines: "X=120" loses its first two characters and gives 120.
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
  }
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace kvd::test
