// What a front end hands a conversion: its Env, progress sink and stop request. The engine
// reaches for no global but the run log.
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
