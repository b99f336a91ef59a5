/*
 * Passes the arguments to run_window_program and returns its exit code.
 */
#include "gui/main/program.h"

int main(int argc, char** argv) { return kvd::run_window_program(argc, argv); }
