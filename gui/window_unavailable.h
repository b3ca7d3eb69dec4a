// The one line the program prints when its window cannot open, on every system.
#pragma once

#include <string>

namespace quorvane {

// "Quorvane: cannot open the window: {problem}; run with arguments to use the command line."
std::string display_problem_line(const std::string& problem);

}  // namespace quorvane
