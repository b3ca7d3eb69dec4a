// The line feeds of a delta counted ahead of its conversion, for the progress total.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/run_context.h"

namespace quorvane {

class DeltaFile;

// Number of line-feed bytes in `text`.
uint64_t count_line_feeds(std::string_view text);

// Line feeds in `file`, read to its end (which may have moved since the open) on threads of
// `run.env`. Throws IoError when unreadable, CancelledError when `run.stop` is requested.
uint64_t count_file_line_feeds(const DeltaFile& file, const RunContext& run);

}  // namespace quorvane
