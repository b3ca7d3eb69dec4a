// The one conversion operation both front ends call.
#pragma once

#include <string>

#include "convert/summary.h"
#include "util/run_context.h"

namespace quorvane {

// Validates the request, resolves a schema file to its data sibling, and exports a release
// database or extracts a delta SQL file into `output_path` (already carrying its extension).
// hash_type: "md5"/"sha1", output_format: "text"/"json", in any letter case, empty meaning the
// default. `run` gives the files, the progress sink and the stop request. Runs on the calling thread with helper threads of its own (the progress meter, and
// the delta path's reader and writer), all ended when this returns or throws. Throws a Failure
// (or a std::exception of the platform) with a message.
ConversionSummary convert_nsrl(const std::string& input_path, const std::string& output_path,
                               std::string hash_type = "md5", std::string output_format = "text",
                               bool dedup = false, const RunContext& run = RunContext());

// `output_path` with ".json" (format exactly "json") or ".txt" appended unless it already
// ends with it in any letter case. Touches no file.
std::string _ensure_output_extension(const std::string& output_path,
                                     const std::string& output_format);

}  // namespace quorvane
