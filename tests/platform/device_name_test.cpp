// The Windows device names told from file names, and which system keeps them.
#include "platform/device_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

struct NameCase {
  const char* path;
  bool device;
};

// What Windows opens as a device: the bare names, with any extension or letter case, as the
// last component of a longer path, and with the trailing dots and spaces it drops.
const NameCase kNames[] = {
    {"NUL", true},
    {"nul", true},
    {"Con", true},
    {"PRN", true},
    {"aux", true},
    {"nul.txt", true},
    {"NUL.json", true},
    {"aux.txt", true},
    {"con.tar.gz", true},
    {"COM1", true},
    {"com9.txt", true},
    {"LPT1", true},
    {"lpt9.json", true},
    {"COM\xC2\xB9", true},  // COM¹
    {"lpt\xC2\xB2.txt", true},
    {"LPT\xC2\xB3", true},
    {"NUL.", true},
    {"NUL..txt", true},
    {"NUL ", true},
    {"nul .txt", true},
    {"aux.txt. . ", true},
    {"nul:", true},
    {"C:nul.txt", true},
    {"C:\\cases\\NUL.txt", true},
    {"/cases/2024/aux.json", true},
    {"cases\\sub/CON.txt", true},
    {"\\\\server\\share\\prn.txt", true},
    // Names that only look alike.
    {"", false},
    {"NU", false},
    {"NULL", false},
    {"nul1", false},
    {"xnul", false},
    {" nul", false},
    {"nul_list.txt", false},
    {"auxiliary.txt", false},
    {"CONSOLE", false},
    {"COM", false},
    {"COM0", false},
    {"LPT0.txt", false},
    {"COM10", false},
    {"LPTA", false},
    {"COM\xC2\xB4", false},  // COM´: not a digit
    {"COM\xC2\xB9\xC2\xB9", false},
    {"CONIN", false},
    {"nul/out.txt", false},  // a folder of that name: the file's own name counts
    {"C:\\NUL\\hashes.txt", false},
    {"cases/", false},
    {"out.nul", false},
    {"out.txt", false},
};

TEST(DeviceNames, WindowsNamesAreToldFromFileNames) {
  for (const NameCase& c : kNames) {
    EXPECT_EQ(is_windows_device_name(c.path), c.device) << "'" << c.path << "'";
  }
}

// Only Windows opens a device for them; elsewhere a list named NUL.txt is an ordinary file.
TEST(DeviceNames, ReservedOnlyOnWindows) {
#if defined(_WIN32)
  const bool windows = true;
#else
  const bool windows = false;
#endif
  for (const NameCase& c : kNames) {
    EXPECT_EQ(is_reserved_device_name(c.path), windows && c.device) << "'" << c.path << "'";
  }
}

}  // namespace
}  // namespace quorvane::platform
