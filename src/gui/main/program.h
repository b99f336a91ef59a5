#pragma once

namespace kvd {

// The windowed program: opens the window, starts the core, runs the loop; the
// exit code. Closing the window or SIGTERM ends it through the core's exit.
int run_window_program(int argc, char** argv);

}  // namespace kvd
