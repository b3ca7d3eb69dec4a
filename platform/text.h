// Text as the host writes it: text files end their lines the host's way (CR LF on Windows, a
// lone LF elsewhere), and paths go to and from the file-system library as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::platform {

#if defined(_WIN32)
inline constexpr std::string_view kNewline = "\r\n";
#else
inline constexpr std::string_view kNewline = "\n";
#endif

// `text` with every "\n" written as kNewline.
std::string host_lines(std::string_view text);

std::filesystem::path to_path(const std::string& utf8);
std::string from_path(const std::filesystem::path& p);

}  // namespace quorvane::platform
