// The background job's record and what the window shows for it, and the progress bar rule.
#include "gui/conversion_job.h"

#include <gtest/gtest.h>

#include "gui/progress_view.h"
#include "report/failure.h"

namespace quorvane {
namespace {

// The request that the worker tests hand to _worker. Their conversions are lambdas that open no
// file, so neither path has to exist.
const ConversionRequest kRequest{"/in/rel.db", "/out/h.txt", "md5", "text", true};

TEST(WorkerTest, SuccessCarriesSummaryAndOutput) {
  ConversionRequest seen;
  // The lambda stores the request in a local captured by reference, and the checks read it
  // straight after the call, so they rely on _worker running the conversion before it returns.
  ConversionResult r = _worker(kRequest, [&](const ConversionRequest& req, const RunContext&) {
    seen = req;
    return ConversionSummary::db(3, "FILE");
  }, RunContext());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "/out/h.txt");
  EXPECT_EQ(r.summary.to_text(), "{'mode': 'db', 'exported': 3, 'view': 'FILE'}");
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(seen.inp, "/in/rel.db");
  EXPECT_EQ(seen.out_path, "/out/h.txt");
  EXPECT_TRUE(seen.dedup);
}

TEST(WorkerTest, EveryFailureBecomesARecord) {
  struct Case {
    std::function<void()> fail;
    // Optional, so that an empty message ("") and a thrown value without any message (nullopt)
    // stay two different results.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {[] { throw FileNotFoundError("Input path does not exist: /in/rel.db"); },
       "Input path does not exist: /in/rel.db"},
      {[] { throw IoError(28, "/out/h.txt"); }, IoError(28, "/out/h.txt").what()},
      {[] { throw std::runtime_error(""); }, ""},
      {[] { throw 42; }, std::nullopt},  // no message at all
  };
  for (const Case& c : cases) {
    // The explicit return type is needed because `return {}` gives the compiler nothing to deduce
    // from. An exception that left _worker would end the test before the checks below.
    ConversionResult r = _worker(kRequest, [&](const ConversionRequest&, const RunContext&) -> ConversionSummary {
      c.fail();
      return {};
    }, RunContext());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // Empty although kRequest names an output path: a failed record must not point to a file.
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(r.stopped);
  }
}

TEST(WorkerTest, AStopIsMarkedAsSuch) {
  ConversionResult r = _worker(kRequest, [](const ConversionRequest&, const RunContext&) -> ConversionSummary {
    throw CancelledError("Conversion cancelled");
  }, RunContext());
  EXPECT_FALSE(r.ok);
  // This flag alone tells a stop from a failure, since both have ok false and may carry an error
  // text.
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.error, "Conversion cancelled");
}

TEST(CompletionReportTest, TextsForEachRecord) {
  ConversionResult ok{true, ConversionSummary::delta(10, 7), "/out/h.json", std::nullopt};
  auto report = completion_report(ok);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->ok);
  EXPECT_EQ(report->lines,
            (std::vector<std::string>{"", "Conversion complete.", "Output written: /out/h.json",
                                      "Summary: {'mode': 'delta', 'encountered': 10, 'unique': 7}"}));
  EXPECT_EQ(report->popup, "Conversion complete.\n\nOutput:\n/out/h.json");

  struct Case {
    std::optional<std::string> error;
    std::string line;
    std::string popup;
  };
  const Case failures[] = {
      {"disk full", "disk full", "Conversion failed:\n\ndisk full"},
      {"", "", "Conversion failed:\n\n"},  // an empty message stays empty
      {std::nullopt, "Unknown error", "Conversion failed:\n\nUnknown error"},
  };
  for (const Case& c : failures) {
    auto r = completion_report(ConversionResult{false, {}, "", c.error});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->lines, (std::vector<std::string>{"", "Conversion failed:", c.line}));
    EXPECT_EQ(r->popup, c.popup);
  }
  // No record gives no report, which is why the other cases assert the optional before
  // dereferencing it.
  EXPECT_FALSE(completion_report(std::nullopt));

  // The record carries an error text, yet neither the lines nor the popup may show it: stopped
  // takes precedence over the failure wording.
  ConversionResult stopped{false, {}, "", "Conversion cancelled", true};
  auto r = completion_report(stopped);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(r->lines, (std::vector<std::string>{"", "Conversion stopped."}));
  EXPECT_EQ(r->popup, "");
}

TEST(ProgressViewTest, PercentOfTotalHeldBelowFull) {
  struct Case {
    ProgressSnapshot snap;
    bool busy;
    int percent;
  };
  // Percentages round down and stop at 99: 199 of 200 is 99.5 and gives 99, while 900 of 37 would
  // be 2432. In the last row, count * 100 would wrap in 64 bits and give 0; the true share is just
  // under half, hence 49.
  const Case cases[] = {
      {{false, 0, 100, false}, true, 0},       // meter not started yet
      {{true, 5, 0, false}, true, 0},          // no total known
      {{true, 0, 200, false}, false, 0},
      {{true, 50, 200, false}, false, 25},
      {{true, 199, 200, false}, false, 99},
      {{true, 200, 200, true}, false, 99},     // full only once the job has ended
      {{true, 900, 37, false}, false, 99},     // the estimate was short
      {{true, UINT64_MAX / 2, UINT64_MAX, false}, false, 49},
  };
  for (const Case& c : cases) {
    ProgressView v = progress_view(c.snap);
    EXPECT_EQ(v.busy, c.busy) << c.snap.count << "/" << c.snap.total;
    // In busy rows the percent is only a filler, so it is not compared.
    if (!c.busy) {
      EXPECT_EQ(v.percent, c.percent) << c.snap.count << "/" << c.snap.total;
    }
  }
}

}  // namespace
}  // namespace quorvane
