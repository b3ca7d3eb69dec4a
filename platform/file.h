// Files by descriptor, with the same calls on every system the program is built for. The rest
// of the program opens, reads, writes, replaces and compares files only through these. A call
// that fails returns -1 (or false) and leaves the reason in errno; on Windows the system's
// error is mapped to the nearest errno value, so failures read the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::platform {

// Opens `path` for reading, bytes as they are. Neither the open nor a read of a FIFO waits for
// a writer.
int open_read(const std::string& path);
// Creates `path` for writing, or empties it; `*created`, when asked for, tells which. Opening a
// FIFO waits for a reader; a signal ends the wait with EINTR.
int create_truncate(const std::string& path, bool* created = nullptr);
// Opens `path` for appending, creating it if missing: writable by its group too where the
// user's umask allows, never by other users.
int open_append(const std::string& path);
// Creates a new file named `prefix` + six random characters + `suffix`, that no other file
// had, with the mode a new file of the user gets; `*path` receives its name.
int create_unique(const std::string& prefix, const std::string& suffix, std::string* path);
int close_file(int fd);

// Like POSIX read, pread and write: the count done, 0 at the end, -1 on failure (EINTR when a
// signal came first).
int64_t read_some(int fd, void* buf, size_t n);
int64_t read_at(int fd, void* buf, size_t n, uint64_t offset);
int64_t write_some(int fd, const void* buf, size_t n);
bool truncate_file(int fd, uint64_t size);

enum class FileType { kRegular, kDirectory, kOther };  // other: a FIFO, a device, a socket
struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  bool linked = true;  // false once the file was removed while open
};
bool file_info(int fd, FileInfo* info);
// Follows links.
bool path_info(const std::string& path, FileInfo* info);
bool is_symlink(const std::string& path);

// Renames `from` to `to`, replacing a file that is there.
bool rename_over(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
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

// Descriptors 1 and 2: the console's copy of the log, and notices that must not go through it.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

}  // namespace quorvane::platform
