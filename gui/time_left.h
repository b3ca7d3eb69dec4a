// The time left of a running conversion, estimated from its rate so far, and the progress
// bar's text that shows it ("42% - about 3 min left").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "report/progress_meter.h"

namespace quorvane {

using Clock = std::chrono::steady_clock;

// "about 40 s left", "about 3 min left", "about 2 h 5 min left": seconds rounded to 5 below a
// minute (never below 5 s), whole minutes below an hour, hours and minutes above.
std::string time_left_text(std::chrono::seconds left);

// "42%", or "42% - about 3 min left" with an estimate.
std::string progress_bar_text(int percent, std::optional<std::chrono::seconds> left);

// Turns the looks the window takes at the progress record into an estimate of the time left.
// The rate is measured from the first look that found rows counted, so a slow start (a query
// that builds its result before the first row) does not stretch the estimate.
class TimeLeftEstimate {
 public:
  // A conversion that started at `started`.
  explicit TimeLeftEstimate(Clock::time_point started) : started_(started) {}

  // One look at the record at `now`. Nothing while the total is unknown or already passed,
  // before the conversion has run kMinRun, or before the rate has been measured over
  // kMinRateWindow.
  std::optional<std::chrono::seconds> update(const ProgressSnapshot& snapshot,
                                             Clock::time_point now);

  static constexpr std::chrono::seconds kMinRun{10};
  // Shorter rate windows swing with every pause of the disk.
  static constexpr std::chrono::seconds kMinRateWindow{2};

 private:
  Clock::time_point started_;
  bool counting_ = false;       // a look has found rows counted
  Clock::time_point since_{};   // that look's time
  uint64_t from_ = 0;           // and its count
};

}  // namespace quorvane
