// The window's background job: one conversion request in, one result record out, and what
// the window shows for that record when the job has ended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/summary.h"
#include "util/run_context.h"
#include "gui/request.h"

namespace quorvane {

// What the job hands back to the window.
struct ConversionResult {
  bool ok = false;
  ConversionSummary summary;         // ok: what the conversion returned
  std::string output;                // ok: the request's output path
  std::optional<std::string> error;  // failed: the failure's message (may be empty); absent
                                     // when the failure carried no message at all
  bool stopped = false;              // failed because a stop was asked for (CancelledError)
};

// The conversion the job runs. The window uses convert_request; tests swap in their own.
// It obeys the stop request and feeds the progress sink of `run`.
using ConvertFunction =
    std::function<ConversionSummary(const ConversionRequest&, const RunContext& run)>;

// convert_nsrl with the request's input, output, hash type, format and de-duplication switch.
ConversionSummary convert_request(const ConversionRequest& request, const RunContext& run);

// Runs `convert` on the calling thread and turns its outcome into a record. Logs nothing and
// lets no failure out: a std::exception gives its message, anything else no message; a
// CancelledError also marks the record stopped.
ConversionResult _worker(const ConversionRequest& request, const ConvertFunction& convert,
                         const RunContext& run);

// What the window shows when a job has ended.
struct CompletionReport {
  bool ok = false;
  bool stopped = false;            // asked to stop: the pane says so, no pop-up
  std::vector<std::string> lines;  // pane lines, without line breaks
  std::string popup;               // OK pop-up (ok) or error pop-up text; empty when stopped
};

// The report for a job's record; nothing for a completion that carries no record.
std::optional<CompletionReport> completion_report(const std::optional<ConversionResult>& result);

}  // namespace quorvane
