#pragma once
// Child processes for the peers the tests start (nginx, proxies, FTP servers).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvd::test {

// Runs a program (no shell) and waits for it; gives its exit status, or -1.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");

// Starts a program as our child that dies with us; gives its PID.
pid_t spawn_program(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");

// This process's environment with `name` set to `value` (an earlier value dropped),
// one "NAME=value" text each, for the environment of a program the test starts.
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

// The user and system CPU seconds of a running process and all its threads.
double process_cpu_seconds(pid_t pid);

// Stops a child started by spawn_program: SIGTERM, then SIGKILL after `grace`.
void stop_program(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

struct ListenAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
};

// How to start a peer once: its command and every address its configuration listens on.
struct PeerCommand {
  std::vector<std::string> argv;
  std::vector<ListenAddress> listens;
  std::filesystem::path output = "/dev/null";  // its stdout and stderr
  // Every *.log file here (output included) is read for a failed bind.
  std::filesystem::path log_folder;
};

// Starts a peer and waits until it listens on every address of its command, with sockets
// of its own (or its children's). A peer that exits, logs an address in use, or finds a
// port held by another process is stopped, and `prepare` is called again for a command on
// fresh ports, up to `attempts` times. Gives the PID; -1 when no attempt came up, or one
// neither came up nor failed within `timeout` (then the peer is stopped too).
pid_t start_peer(const std::function<PeerCommand()>& prepare, int attempts = 4,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kvd::test
