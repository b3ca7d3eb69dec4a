// The line feeds of a delta counted ahead of its conversion, for the progress total.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Number of line-feed bytes in `text`.
uint64_t count_line_feeds(std::string_view text);

class FileByteSource;

// Number of line-feed bytes in the file, read up to its end (which may have moved since it
// was opened). Throws IoError when it cannot be read, CancelledError when a stop is requested.
uint64_t fast_line_count(const FileByteSource& file);
// The same for the file at `path`; also throws IoError when it cannot be opened,
// RuntimeFailure when it is not a regular file.
uint64_t fast_line_count(const std::string& path);

}  // namespace quorvane
