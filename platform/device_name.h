// File names that Windows keeps for its devices: opening one reaches the device (the null
// device, the console, a port) rather than a file, in whatever folder it is given.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform {

// Whether the last component of `path` (either slash) is a Windows device name: NUL, CON, PRN,
// AUX, COM1-9, LPT1-9 (also ¹ ² ³), in any case, with any extension and the trailing dots and
// spaces Windows drops. The same answer on every system.
bool is_windows_device_name(std::string_view path);

// Whether this system opens a device for `path` by its name alone: those names, on Windows only.
bool is_reserved_device_name(const std::string& path);

}  // namespace quorvane::platform
