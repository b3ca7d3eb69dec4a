// The environment a conversion works in, as LevelDB's Env: files as objects owning their
// descriptor, read hints as methods, and thread start. The engine reaches files only through its
// Env, so tests can inject faults. Failures return -1, false or nullptr with errno set (Windows
// errors mapped to the nearest, to read the same everywhere); each file knows its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/file.h"

namespace quorvane::platform {

// A file open for reading: read_some and read_at return as POSIX read and pread do (the count
// done, 0 at the end, -1 on failure: EINTR when a signal came first).
class ReadFile {
 public:
  virtual ~ReadFile() = default;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  const std::string& path() const { return path_; }
  virtual int64_t read_some(void* buf, size_t n) = 0;
  virtual int64_t read_at(void* buf, size_t n, uint64_t offset) = 0;
  virtual bool info(FileInfo* info) = 0;
  // Hints: they change no result, only when the bytes come from the disk.
  virtual void advise_sequential() = 0;
  virtual void advise_will_need(uint64_t offset, uint64_t length) = 0;
  // Whether the byte at `offset` reads without waiting for the disk (true where unknown).
  virtual bool byte_cached(uint64_t offset) = 0;

 protected:
  explicit ReadFile(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// A file open for writing: write_some returns as POSIX write does.
class WriteFile {
 public:
  virtual ~WriteFile() = default;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  const std::string& path() const { return path_; }
  virtual int64_t write_some(const void* buf, size_t n) = 0;
  virtual bool truncate(uint64_t size) = 0;
  virtual bool info(FileInfo* info) = 0;
  // Closes the descriptor and reports what write-back found; the destructor closes silently.
  virtual bool close() = 0;

 protected:
  explicit WriteFile(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

class Env {
 public:
  virtual ~Env() = default;
  // The system's files and threads.
  static Env& system();

  // Opens `path` to read its bytes as they are; neither open nor read waits for a FIFO's writer.
  virtual std::unique_ptr<ReadFile> open_read(const std::string& path) = 0;
  // Creates `path` for writing, or empties it; `*created`, when asked for, tells which. Opening
  // a FIFO waits for a reader; a signal ends the wait with EINTR.
  virtual std::unique_ptr<WriteFile> create_truncate(const std::string& path, bool* created) = 0;
  // Creates a new file named `prefix` + six random characters + `suffix`, that no other file
  // had, with the mode a new file of the user gets; `*path` receives its name.
  virtual std::unique_ptr<WriteFile> create_unique(const std::string& prefix,
                                                   const std::string& suffix,
                                                   std::string* path) = 0;
  // Follows links.
  virtual bool path_info(const std::string& path, FileInfo* info) = 0;
  // Renames `from` to `to`, replacing a file that is there.
  virtual bool rename_over(const std::string& from, const std::string& to) = 0;
  virtual bool remove_file(const std::string& path) = 0;
  // Runs `body` on a new thread; throws std::system_error when the system refuses one.
  virtual std::thread start_thread(std::function<void()> body) = 0;
};

// The run log's files, which no conversion writes, so no test Env stands in. open_append creates
// `path` if missing, group-writable where the umask allows, never writable by other users.
std::unique_ptr<WriteFile> open_append(const std::string& path);
// The console's copy of the log, and notices that must not go through it. Never closed.
WriteFile& standard_output();
WriteFile& standard_error();

}  // namespace quorvane::platform
