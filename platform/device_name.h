// File names that Windows keeps for its devices: opening one reaches the device (the null
// device, the console, a port) rather than a file, in whatever folder it is given.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform {

// Whether the last component of `path` is one of the names Windows keeps for devices: NUL,
// CON, PRN, AUX, COM1 to COM9 and LPT1 to LPT9 (also with the digit ¹, ² or ³), in any letter
// case, with any extension, and with the trailing dots and spaces that Windows drops from a
// name. Both slashes separate components. The same answer on every system.
bool is_windows_device_name(std::string_view path);

// Whether this system opens a device for `path` because of its name alone: the names above on
// Windows; no name elsewhere, where they are ordinary file names.
bool is_reserved_device_name(const std::string& path);

}  // namespace quorvane::platform
