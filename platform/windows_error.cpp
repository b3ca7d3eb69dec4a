// Win32 errors and UTF-16 strings.
#include "platform/windows_error.h"

#include <windows.h>

#include <cerrno>

namespace quorvane::platform {

// Many Win32 codes fold into one errno, so the exact cause is lost: a file another process holds
// open reports EACCES, just like a denied permission. Unlisted codes become EIO.
void set_errno_from_win32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case ERROR_INVALID_HANDLE: errno = EBADF; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: errno = EPIPE; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: errno = EINVAL; break;
    default: errno = EIO; break;
  }
}

// The first conversion call only measures, the second fills. The length is passed explicitly, so n
// counts no terminator. Empty input returns early because the API rejects a zero length.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                              0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring wide_path(const std::string& utf8) {
  std::wstring w = wide(utf8);
  // MAX_PATH is 260, so paths of up to 247 units pass unchanged. So does anything starting with
  // two backslashes, whatever its length: a network path or one already prefixed.
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\", 0) == 0) return w;
  // The \\?\ form takes the path as it is: it must be absolute, with backslashes only.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  // The measuring call counts the terminating null and the filling call does not, so the resize
  // cuts it off.
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // Reached when a network path was written with forward slashes: //srv/share/x becomes
  // \\srv\share\x, then \\?\UNC\srv\share\x, with substr(2) dropping the leading pair.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace quorvane::platform
