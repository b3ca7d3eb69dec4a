// What the window's progress bar shows for the running conversion, from the meter's snapshot.
#pragma once

#include "report/progress_meter.h"

namespace quorvane {

struct ProgressView {
  bool busy = true;  // no total known (or no meter yet): an indeterminate bar
  int percent = 0;   // 0..99 while busy is false; never 100 before the job has ended
};

// The bar for a conversion that is still running.
ProgressView progress_view(const ProgressSnapshot& snapshot);

}  // namespace quorvane
