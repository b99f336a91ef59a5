// The installer run as a program, for the browser test: the bridge's path is given,
// the folders come from the environment (HOME, XDG_CONFIG_HOME, KVD_DATA_DIR).
#include <cstdio>

#include "gui/browser/installer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto done = kvd::browser::install_browser_integration(argv[1], kvd::browser::UserFolders::current());
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().fmt().c_str());
    return 1;
  }
  return 0;
}
