// Text on POSIX systems: lines end in LF, and paths are bytes.
#include "platform/text.h"

namespace quorvane::platform {

std::string host_lines(std::string_view text) { return std::string(text); }

std::filesystem::path to_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string from_path(const std::filesystem::path& p) { return p.string(); }

}  // namespace quorvane::platform
