// The stop request's failure.
#include "convert/cancel.h"

#include "report/failure.h"

namespace quorvane {

void throw_if_cancelled() {
  if (cancel_requested()) throw CancelledError("Conversion cancelled");
}

}  // namespace quorvane
