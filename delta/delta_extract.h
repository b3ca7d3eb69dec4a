// Extraction of hashes from a delta release: one large SQL text of INSERT lines.
#pragma once

#include <cstddef>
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
// threads, with the result of one thread), takes the `hash` value of every INSERT INTO
// FILE/METADATA row, drops repeats and writes each hash once, in order of first appearance,
// in `format`.
DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format, const RunContext& run);

// For tests: cuts the delta into stretches of `bytes` bytes (0: the usual size), so that small
// files cross many stretch boundaries.
void set_stretch_bytes_for_testing(size_t bytes);

}  // namespace quorvane
