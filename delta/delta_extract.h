// Extraction of hashes from a delta release: one large SQL text of INSERT lines.
#pragma once

#include <cstdint>
#include <string>

#include "output/output_format.h"
#include "util/hash_type.h"
#include "util/run_context.h"

namespace quorvane {

// What an extraction found: data lines that gave a non-empty hash, distinct hashes written,
// and data lines passed over because their hash holds a line break (a CR inside quotes).
struct DeltaCounts {
  uint64_t encountered = 0;
  uint64_t unique = 0;
  uint64_t passed_over = 0;
};

// Reads the delta at `input_path` line by line (stretches of it on conversion_threads()
// threads of `run.env`, with the result of one thread), takes the `hash` value of every
// INSERT INTO FILE/METADATA row, drops repeats and writes each hash once, in order of first
// appearance, in `format`. Stops with CancelledError when `run.stop` is requested.
DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format, const RunContext& run);

}  // namespace quorvane
