// Program entry: the run log first, then the window (no arguments) or the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "gui/run_gui.h"
#include "platform/process.h"
#include "report/run_log.h"
#include "util/stop.h"

namespace {

// A stop request (Ctrl-C, SIGTERM, a closed terminal) asks the running conversion to stop at
// its next row, so a half-written JSON document is removed rather than left beside the output.
quorvane::StopSource stop_request;
void on_stop_signal(int sig) { stop_request.request(sig); }

}  // namespace

int main(int argc, char** argv) {
  quorvane::platform::prepare_standard_streams();
  try {
    quorvane::setup_logger();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorvane: cannot set up the run log: %s\n", e.what());
    return 1;
  }
  std::vector<std::string> args = quorvane::platform::arguments(argc, argv);
  if (args.size() <= 1) return quorvane::run_gui(argc, argv);

  quorvane::platform::install_stop_handlers(on_stop_signal);
  int rc = quorvane::main(args, stop_request.token());
  int sig = stop_request.signal();
  quorvane::platform::stop_handled();
  if (rc == quorvane::EXIT_CONVERSION_FAILED && sig > 0) return 128 + sig;
  return rc;
}
