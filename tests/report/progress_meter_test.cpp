// Progress meters: progress and completion entries, the cap, the early wake-up, abandonment.
#include "report/progress_meter.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "tests/support/capture_log.h"
#include "tests/support/fault_env.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;

// Runs `meter` on a thread, lets `work` advance the record, then sets done and joins.
template <class Meter, class Work>
std::vector<std::string> run_meter(Meter meter, Work work) {
  CapturedLog console;
  ProgressRecord rec;
  std::thread t([&] { meter(rec); });
  work(rec);
  rec.set_done();
  t.join();
  return console.messages();
}

void advance(ProgressRecord& rec, int n) {
  for (int i = 0; i < n; ++i) rec.advance();
}

TEST(ProgressMeter, NoRowsGivesOnlyTheCompletionEntry) {
  auto msgs = run_meter([](ProgressRecord& r) { progress_meter(10, r, "hashes", 10ms); },
                        [](ProgressRecord&) {});
  EXPECT_EQ(msgs, std::vector<std::string>{"Processing complete: 0 hashes exported (100.00%)"});
}

TEST(ProgressMeter, CountAboveTheTotalIsCappedAt99_90) {
  auto msgs = run_meter([](ProgressRecord& r) { progress_meter(4, r, "hashes", 5ms); },
                        [](ProgressRecord& r) {
                          advance(r, 7);
                          std::this_thread::sleep_for(50ms);  // let a pass see the count
                        });
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs.front(), "Processed 7 out of 4 hashes (99.90%)");
  EXPECT_EQ(msgs.back(), "Processing complete: 7 hashes exported (100.00%)");
}

TEST(ProgressMeter, PercentHasTwoDecimalsAndLinesLabelSaysProcessed) {
  auto msgs = run_meter([](ProgressRecord& r) { progress_meter(3, r, "lines", 1h); },
                        [](ProgressRecord& r) { advance(r, 1); });
  // The pass that finds done writes the last progress entry, then the completion entry.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "Processed 1 out of 3 lines (33.33%)");
  EXPECT_EQ(msgs[1], "Processing complete: 1 lines processed (100.00%)");
}

TEST(ProgressMeter, ZeroTotalWritesCountsButCompletesWithPercent) {
  auto msgs = run_meter([](ProgressRecord& r) { progress_meter(0, r, "hashes", 1h); },
                        [](ProgressRecord& r) { advance(r, 5); });
  EXPECT_EQ(msgs, (std::vector<std::string>{"Processed 5 hashes...",
                                            "Processing complete: 5 hashes exported (100.00%)"}));
}

TEST(ProgressMeterUnknown, EndingWithinTheFirstPauseWritesOnlyTheCompletion) {
  auto msgs = run_meter([](ProgressRecord& r) { progress_meter_unknown(r, "lines", 1h); },
                        [](ProgressRecord& r) { advance(r, 12); });
  // The first pass may or may not have seen rows; the last entry is always the completion.
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back(), "Processing complete: 12 lines.");
  for (size_t i = 0; i + 1 < msgs.size(); ++i) EXPECT_EQ(msgs[i].rfind("Processed ", 0), 0u);
}

TEST(ProgressMeterUnknown, ProgressEntriesWhileRunningAndHashesLabelCompletion) {
  auto msgs = run_meter([](ProgressRecord& r) { progress_meter_unknown(r, "hashes", 5ms); },
                        [](ProgressRecord& r) {
                          advance(r, 3);
                          std::this_thread::sleep_for(60ms);
                        });
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs.front(), "Processed 3 hashes...");
  EXPECT_EQ(msgs.back(), "Processing complete: 3 hashes exported.");
}

TEST(MeterThread, FinishWakesTheMeterAndWaitsForItsCompletionEntry) {
  CapturedLog console;
  ProgressRecord rec;
  PolledProgress sink;
  {
    // An hour-long pause: finish() must not wait for it (the suite would time out).
    MeterThread meter(rec, 100, "hashes", sink, platform::Env::system(), 1h);
    advance(rec, 2);
    meter.finish();
    EXPECT_EQ(console.messages().back(), "Processing complete: 2 hashes exported (100.00%)");
  }
  EXPECT_FALSE(sink.snapshot().active);
  EXPECT_EQ(sink.snapshot().count, 2u);
}

TEST(MeterThread, DestroyedWithoutFinishEndsWithoutCompletion) {
  CapturedLog console;
  ProgressRecord rec;
  PolledProgress sink;
  {
    MeterThread meter(rec, MeterThread::kNoTotal, "lines", sink, platform::Env::system(), 1h);
    ProgressSnapshot s = sink.snapshot();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.total, 0u);
    advance(rec, 1);
  }
  for (const std::string& m : console.messages()) {
    EXPECT_EQ(m.find("Processing complete"), std::string::npos) << m;
  }
  EXPECT_FALSE(rec.done());
}

// A thread the system refuses is the caller's failure, and the sink never hears of a meter
// that did not start.
TEST(MeterThread, RefusedThreadThrowsAndLeavesTheSinkIdle) {
  ProgressRecord rec;
  PolledProgress sink;
  testing::FaultEnv env;
  env.fail(testing::FaultEnv::Op::kThread, 1, EAGAIN);
  EXPECT_THROW(MeterThread(rec, 100, "hashes", sink, env, 1h), std::system_error);
  EXPECT_FALSE(sink.snapshot().active);
  EXPECT_EQ(env.calls(testing::FaultEnv::Op::kThread), 1);
}

}  // namespace
}  // namespace quorvane
