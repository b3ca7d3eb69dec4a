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

// Takes the `hash` of every INSERT INTO FILE/METADATA row of the delta (in stretches on
// conversion_threads() threads, with one thread's result) and writes each hash once, in order
// of first appearance, in `format`. Stops with CancelledError when `run.stop` is requested.
DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format, const RunContext& run);

}  // namespace quorvane
