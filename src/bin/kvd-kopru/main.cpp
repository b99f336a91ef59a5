#include <csignal>

#include "bin/kvd-kopru/bridge.h"

int main() {
  // The browser closing its end shows as a failed write, which the loop lets be.
  std::signal(SIGPIPE, SIG_IGN);
  kvd::kopru::bridge_main();
  return 0;
}
