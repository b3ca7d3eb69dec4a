// The command-line front end: flags and positional arguments, validation, the run's log
// entries and its exit code.
#pragma once

#include <string>
#include <vector>

#include "util/stop.h"

namespace quorvane {

// Exit codes of a command-line run.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_CONVERSION_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The text standing for the program in the usage line.
inline constexpr const char* PROGRAM_COMMAND = "quorvane";

// Runs one command-line conversion. `argv` is the whole argument vector, program name first.
// Returns 0 (converted), 1 (the conversion failed) or 2 (bad arguments; usage written). The
// conversion stops at its next row once `stop` is requested.
int main(const std::vector<std::string>& argv, StopToken stop = StopToken());

// Writes the seven usage entries to the run log.
void print_usage();

}  // namespace quorvane
