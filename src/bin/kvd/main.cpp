#include <csignal>
#include <string>
#include <vector>

#include "bin/kvd/cli.h"

int main(int argc, char** argv) {
  // A closed stdout shows up as a failed write, which each mode handles itself.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return kvd::cli::cli_main(args);
}
