// Build step: the application icon's PNGs for the installed icon theme.
#include <cstdio>

#include "gui/png/png.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  kvd::write_logo_pngs(argv[1]);
  return 0;
}
