// What a front end hands a conversion: the environment its files and threads come from, the
// sink its progress goes to and the stop request it obeys. The engine reaches for no global
// but the run log.
#pragma once

#include "platform/env.h"
#include "report/progress_meter.h"
#include "util/stop.h"

namespace quorvane {

struct RunContext {
  platform::Env* env = &platform::Env::system();
  ProgressSink* progress = &ProgressSink::none();
  StopToken stop;
};

}  // namespace quorvane
