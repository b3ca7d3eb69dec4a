// Windows system errors as errno values, and UTF-8 paths as the wide strings Windows takes.
#pragma once

#include <string>

namespace quorvane::platform {

// Sets errno to the nearest value for a Win32 error code (GetLastError()).
void set_errno_from_win32(unsigned long error);
// `utf8` as UTF-16, made absolute with the \\?\ prefix where it is longer than the old limit
// of 260 characters, so long paths work without the system's long-path setting.
std::wstring wide_path(const std::string& utf8);
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace quorvane::platform
