#pragma once
// Child processes for the peers the tests start (nginx, proxies, FTP servers).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kvd::test {

// Runs a program (no shell) and waits for it; gives its exit status, or -1.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");

// Starts a program as our child that dies with us; gives its PID.
pid_t spawn_program(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");

// Stops a child started by spawn_program: SIGTERM, then SIGKILL after `grace`.
void stop_program(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace kvd::test
