// The stop request's failure.
#include "util/cancel.h"

#include <csignal>
#include <cstring>
#include <string>

#include "report/failure.h"

namespace quorvane {

// Turns a pending stop request into a CancelledError that says what asked for it. The request is
// read once, so checks and message agree.
void throw_if_cancelled() {
  int sig = cancel_signal();
  if (sig == 0) return;
  if (sig < 0) throw CancelledError("Conversion cancelled");
  const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : nullptr;
  throw CancelledError(std::string("Conversion stopped by ") +
                       (name ? name : "signal " + std::to_string(sig)));
}

}  // namespace quorvane
