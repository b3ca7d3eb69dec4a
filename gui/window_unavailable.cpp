// The line printed when the window cannot open.
#include "gui/window_unavailable.h"

namespace quorvane {

std::string display_problem_line(const std::string& problem) {
  return "Quorvane: cannot open the window: " + problem +
         "; run with arguments to use the command line.";
}

}  // namespace quorvane
