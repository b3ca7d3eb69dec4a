// Time-left estimate and its wording.
#include "gui/time_left.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

std::string time_left_text(std::chrono::seconds left) {
  int64_t s = std::max<int64_t>(left.count(), 0);
  // Rounds to the nearest 5: 57 gives 55, while 58 gives 60, fails the test below and reads "about
  // 1 min left".
  int64_t fives = (s + 2) / 5 * 5;
  if (fives < 60) return "about " + std::to_string(std::max<int64_t>(fives, 5)) + " s left";
  // Rounding comes before the hour test, so 3569 s is still 59 min and 3570 s already reads "about
  // 1 h left".
  int64_t minutes = (s + 30) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  std::string text = "about " + std::to_string(minutes / 60) + " h";
  if (minutes % 60 != 0) text += " " + std::to_string(minutes % 60) + " min";
  return text + " left";
}

std::string progress_bar_text(int percent, std::optional<std::chrono::seconds> left) {
  std::string text = std::to_string(percent) + "%";
  if (left) text += " - " + time_left_text(*left);
  return text;
}

std::optional<std::chrono::seconds> TimeLeftEstimate::update(const ProgressSnapshot& snapshot,
                                                             Clock::time_point now) {
  if (!snapshot.active || snapshot.total == 0) return std::nullopt;
  // The first look with rows only sets the baseline; rows counted up to then stay out of the rate.
  if (!counting_) {
    if (snapshot.count == 0) return std::nullopt;
    counting_ = true;
    since_ = now;
    from_ = snapshot.count;
    return std::nullopt;
  }
  if (now - started_ < kMinRun || now - since_ < kMinRateWindow) return std::nullopt;
  // A count below from_ would wrap the unsigned subtraction, and one equal to it would give a zero
  // rate to divide by.
  if (snapshot.count <= from_ || snapshot.count >= snapshot.total) return std::nullopt;
  double seconds = std::chrono::duration<double>(now - since_).count();
  // Going from 1000 to 5000 in 4 s gives 1000 per second; with a total of 65000, 60 s are left.
  double rate = static_cast<double>(snapshot.count - from_) / seconds;
  // A stalled start can give a rate near zero: the cap keeps the rounding in range.
  double left = std::min(static_cast<double>(snapshot.total - snapshot.count) / rate, 1e9);
  return std::chrono::seconds(static_cast<int64_t>(std::llround(left)));
}

}  // namespace quorvane
