// The background job's body and the completion texts.
#include "gui/conversion_job.h"

#include <exception>

#include "convert/convert.h"
#include "report/failure.h"

namespace quorvane {

// Does no catching of its own: whatever convert_nsrl throws passes through to _worker, which turns
// it into a record.
ConversionSummary convert_request(const ConversionRequest& request, const RunContext& run) {
  return convert_nsrl(request.inp, request.out_path, request.hash_type, request.out_fmt,
                      request.dedup, run);
}

ConversionResult _worker(const ConversionRequest& request, const ConvertFunction& convert,
                         const RunContext& run) {
  ConversionResult result;
  try {
    result.summary = convert(request, run);
    // Set only once `convert` has returned, so a throw leaves ok false, the summary at its
    // defaults and the output path empty.
    result.ok = true;
    result.output = request.out_path;
  } catch (const CancelledError& e) {
    // Handlers are tried in order, so this one must stay ahead of the std::exception one, which
    // leaves stopped false.
    result.error = e.what();
    result.stopped = true;
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    // A failure without a message: the window says "Unknown error".
  }
  return result;
}

std::optional<CompletionReport> completion_report(const std::optional<ConversionResult>& result) {
  if (!result) return std::nullopt;
  CompletionReport report;
  report.ok = result->ok;
  // Tested before ok, because a stopped record also has ok false and would otherwise be shown as a
  // failure with a pop-up.
  if (result->stopped) {
    // The user asked for it: nothing to acknowledge in a pop-up.
    report.stopped = true;
    report.lines = {"", "Conversion stopped."};
  } else if (result->ok) {
    report.lines = {"", "Conversion complete.", "Output written: " + result->output,
                    "Summary: " + result->summary.to_text()};
    report.popup = "Conversion complete.\n\nOutput:\n" + result->output;
  } else {
    // Only an absent error becomes "Unknown error"; a present but empty message stays empty,
    // giving a blank third line.
    std::string err = result->error ? *result->error : "Unknown error";
    report.lines = {"", "Conversion failed:", err};
    report.popup = "Conversion failed:\n\n" + err;
  }
  return report;
}

}  // namespace quorvane
