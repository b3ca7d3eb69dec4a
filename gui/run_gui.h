// The conversion window, shown when the program starts without arguments.
#pragma once

namespace quorvane {

// Builds and runs the window until it is closed; returns the process exit code: 0 once the
// window has closed, non-zero (after one line on standard error) when no display can be
// opened. The only place the GUI toolkit is brought up.
int run_gui(int argc, char** argv);

}  // namespace quorvane
