// Queries of a file by its path, the same on every system; files are opened, read and written
// through the Env (env.h). A failing call returns false with errno set, as the Env does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::platform {

enum class FileType { kRegular, kDirectory, kOther };  // other: a FIFO, a device, a socket
struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  bool linked = true;  // false once the file was removed while open
};
// Follows links.
bool path_info(const std::string& path, FileInfo* info);
bool is_symlink(const std::string& path);

// Whether the two paths name one file, however spelt (links, case, short names).
bool same_file(const std::string& a, const std::string& b);
// Whether this process may write `path`; false with errno set (EROFS on read-only storage).
bool may_write(const std::string& path);
// Whether a new file in the folder of `target` may be renamed over it.
bool may_replace_by_rename(const std::string& target);
// Whether the file system holding `path` is mounted read-only.
bool on_read_only_storage(const std::string& path);
// The longest file name the folder takes, in bytes of UTF-8.
size_t name_max(const std::string& folder);

}  // namespace quorvane::platform
