// Percent of the estimated total, held below 100 until the job ends: the total is an estimate
// from the file size, so the count can pass it.
#include "gui/progress_view.h"

#include <algorithm>

namespace quorvane {

ProgressView progress_view(const ProgressSnapshot& snapshot) {
  ProgressView view;
  if (!snapshot.active || snapshot.total == 0) return view;
  view.busy = false;
  long double pct = static_cast<long double>(snapshot.count) * 100.0L /
                    static_cast<long double>(snapshot.total);
  view.percent = static_cast<int>(std::min<long double>(pct, 99.0L));
  return view;
}

}  // namespace quorvane
