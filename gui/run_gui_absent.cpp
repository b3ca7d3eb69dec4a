// Start without arguments in a build without the window.
#include <cstdio>

#include "gui/run_gui.h"

namespace quorvane {

int run_gui(int, char**) {
  std::fprintf(stderr, "Quorvane: the conversion window is not part of this build; "
                       "run with arguments to use the command line.\n");
  return 1;
}

}  // namespace quorvane
