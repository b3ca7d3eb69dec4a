// The time-left wording, the bar's text and the estimate from the looks at the progress record.
#include "gui/time_left.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TimeLeftTextTest, WordingForShortAndLongTimes) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {-5, "about 5 s left"},  // an estimate never reads as negative
      {0, "about 5 s left"},
      {3, "about 5 s left"},
      {12, "about 10 s left"},
      {13, "about 15 s left"},
      {40, "about 40 s left"},
      {57, "about 55 s left"},
      {58, "about 1 min left"},
      {89, "about 1 min left"},
      {90, "about 2 min left"},
      {180, "about 3 min left"},
      {3569, "about 59 min left"},
      {3570, "about 1 h left"},
      {7500, "about 2 h 5 min left"},
      {36000, "about 10 h left"},
      {1000000, "about 277 h 47 min left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_left_text(seconds(c.seconds)), c.text) << c.seconds;
  }
  EXPECT_EQ(progress_bar_text(42, seconds(180)), "42% - about 3 min left");
  EXPECT_EQ(progress_bar_text(42, std::nullopt), "42%");
  EXPECT_EQ(progress_bar_text(0, seconds(7500)), "0% - about 2 h 5 min left");
}

TEST(TimeLeftEstimateTest, RateSoFarOnceTheRunIsLongEnough) {
  struct Look {
    int64_t ms;  // since the conversion started
    uint64_t count;
    uint64_t total;
    bool active = true;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
    std::optional<int64_t> last;  // the last look's estimate in seconds
  };
  const Case cases[] = {
      // 100 rows at 1 s, 600 at 11 s: 50 rows a second, 400 to go.
      {"steady", {{1000, 100, 1000}, {11000, 600, 1000}}, 8},
      {"not yet ten seconds", {{1000, 100, 1000}, {9999, 600, 1000}}, std::nullopt},
      {"no total", {{1000, 100, 0}, {11000, 600, 0}}, std::nullopt},
      {"no meter", {{1000, 100, 1000, false}, {11000, 600, 1000, false}}, std::nullopt},
      {"the estimate was short", {{1000, 100, 1000}, {11000, 1000, 1000}}, std::nullopt},
      {"no rows since the first count", {{1000, 100, 1000}, {11000, 100, 1000}}, std::nullopt},
      // A query that builds its result for a minute before the first row: the rate is that of
      // the rows, 100 a second, not 900 rows over 70 s.
      {"slow start", {{30000, 0, 10000}, {60000, 0, 10000}, {61000, 100, 10000}, {70000, 1000, 10000}},
       90},
      // The first count came late in the run: the rate needs two seconds of rows.
      {"rate window too short", {{10000, 0, 1000}, {11000, 100, 1000}, {12500, 200, 1000}},
       std::nullopt},
      {"rate window long enough", {{10000, 0, 1000}, {11000, 100, 1000}, {13000, 300, 1000}}, 7},
      {"hours", {{1000, 100, 760100}, {101000, 10100, 760100}}, 7500},
      // A few rows in a long time: a very long estimate, but a finite one.
      {"stalled", {{1000, 1, UINT64_MAX}, {11000, 2, UINT64_MAX}}, 1000000000},
  };
  for (const Case& c : cases) {
    TimeLeftEstimate estimate{Clock::time_point{}};
    std::optional<seconds> left;
    for (const Look& l : c.looks) {
      left = estimate.update(ProgressSnapshot{l.active, l.count, l.total, false},
                             Clock::time_point{} + milliseconds(l.ms));
    }
    if (c.last) {
      ASSERT_TRUE(left) << c.name;
      EXPECT_EQ(left->count(), *c.last) << c.name;
    } else {
      EXPECT_FALSE(left) << c.name << ": " << left->count();
    }
  }
}

}  // namespace
}  // namespace quorvane
