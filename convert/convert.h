// The one conversion operation both front ends call.
#pragma once

#include <string>

#include "convert/summary.h"
#include "util/run_context.h"

namespace quorvane {

// Validates, resolves a schema file to its data sibling, and exports a database or extracts a
// delta into `output_path` (extension already added). hash_type "md5"/"sha1", output_format
// "text"/"json", any case, empty for the default. Its helper threads end before it returns or
// throws. Throws a Failure (or a platform std::exception) with a message.
ConversionSummary convert_nsrl(const std::string& input_path, const std::string& output_path,
                               std::string hash_type = "md5", std::string output_format = "text",
                               bool dedup = false, const RunContext& run = RunContext());

// `output_path` plus ".json" (format exactly "json") or ".txt", unless it ends so in any case.
std::string _ensure_output_extension(const std::string& output_path,
                                     const std::string& output_format);

}  // namespace quorvane
