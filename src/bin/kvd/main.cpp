#include <string>
#include <vector>

#include "bin/kvd/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kvd::cli::cli_main(args);
}
