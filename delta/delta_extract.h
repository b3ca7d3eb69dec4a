// Extraction of hashes from a delta release: one large SQL text of INSERT lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "output/output_format.h"
#include "util/hash_type.h"

namespace quorvane {

// What an extraction found: data lines that gave a non-empty hash, and distinct hashes written.
struct DeltaCounts {
  uint64_t encountered = 0;
  uint64_t unique = 0;
};

// Reads the delta at `input_path` line by line, takes the `hash` value of every INSERT INTO
// FILE/METADATA row, drops repeats and writes each hash once, in order of first appearance,
// in `format`.
DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format);

// How long a mapped input is converted while its line feeds are counted (2 s), before the
// rest of it is only counted and the meter starts. For tests: 0 counts the whole input first.
void set_convert_while_counting(std::chrono::milliseconds budget);

// Number of line-feed bytes in the file. Throws IoError when it cannot be opened or read,
// RuntimeFailure when it is not a regular file, CancelledError when a stop is requested.
uint64_t fast_line_count(const std::string& path);

}  // namespace quorvane
