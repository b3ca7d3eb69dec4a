// The line feeds of a delta counted ahead of its conversion, for the progress total.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Number of line-feed bytes in `text`.
uint64_t count_line_feeds(std::string_view text);

// Number of line-feed bytes in the file. Throws IoError when it cannot be opened or read,
// RuntimeFailure when it is not a regular file, CancelledError when a stop is requested.
uint64_t fast_line_count(const std::string& path);

}  // namespace quorvane
