// The stop request's failure.
#include "util/stop.h"

#include <csignal>
#include <string>

#include "report/failure.h"

namespace quorvane {

// Turns the polled flag into an exception: zero returns, negative means cancelled without a
// signal.
void StopToken::throw_if_requested() const {
  int sig = flag_->load(std::memory_order_relaxed);
  if (sig == 0) return;
  if (sig < 0) throw CancelledError("Conversion cancelled");
  // Other signals are given by number, as in "stopped by signal 1".
  const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : nullptr;
  throw CancelledError(std::string("Conversion stopped by ") +
                       (name ? name : "signal " + std::to_string(sig)));
}

}  // namespace quorvane
