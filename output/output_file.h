// A buffered output file of the Env. Every failure is an IoError naming the path, close()
// reports write-back, and a stop ends a blocked open or write with CancelledError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "util/stop.h"

namespace quorvane {

class OutputFile {
 public:
  static constexpr size_t kBufferSize = 1 << 20;  // few system calls, even for MD5 lines

  // Creates `path` in `env` or empties it if it exists; `*created`, when asked for, tells
  // which. `stop` ends an open or a write that waits.
  static OutputFile create(platform::Env& env, const std::string& path, StopToken stop,
                           bool* created = nullptr);
  // A new, uniquely named hidden file beside `path` (a new file's mode), for a document that
  // replaces `path` at the end. Failures, then and later, name `shown_path`, never the hidden file.
  static OutputFile create_temp_beside(platform::Env& env, const std::string& path,
                                       const std::string& shown_path, StopToken stop);

  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;
  ~OutputFile() = default;  // closes without reporting; call close() on the success path

  void append(const char* data, size_t n) {
    if (n <= kBufferSize - used_) {
      std::memcpy(buf_.get() + used_, data, n);
      used_ += n;
    } else {
      append_slow(data, n);
    }
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // Room for `n` bytes (at most kBufferSize) at the end of what is buffered, to be filled and
  // then taken with commit(n) or less: one capacity check for a record of several pieces.
  char* reserve(size_t n) {
    if (n > kBufferSize - used_) flush();
    return buf_.get() + used_;
  }
  void commit(size_t n) { used_ += n; }
  void put(char c) {
    if (used_ == kBufferSize) flush();
    buf_.get()[used_++] = c;
  }

  void flush();
  // Flushes and closes; throws IoError if either fails, or if the file was removed meanwhile.
  void close();
  // Closes without writing what is buffered (the file is being thrown away).
  void discard();
  // Closes without writing what is buffered, after emptying the file (a device or pipe stays).
  void discard_content();
  // Closes without writing what is buffered, after cutting the file back to its last whole
  // line, so a cut list never ends mid-line. Failures are ignored (a pipe or device is not cut).
  void abandon_at_line_end();
  // Line ends appended that never reached the file: dropped with what was buffered by a failed
  // write, a stop or abandon_at_line_end().
  uint64_t lost_line_ends() const { return lost_line_ends_; }
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // False once the file (or its folder) was removed while written: writes then go nowhere.
  bool linked() const;

 private:
  OutputFile(std::unique_ptr<platform::WriteFile> file, std::string shown, StopToken stop);
  void append_slow(const char* data, size_t n);
  // The first `n` bytes of the buffer reached the file.
  void note_written(size_t n);
  // The buffer from `n` on is dropped.
  void drop_buffered_from(size_t n);

  std::unique_ptr<platform::WriteFile> file_;  // null once closed or discarded
  std::string path_;
  std::string shown_;  // the path failures name
  StopToken stop_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  uint64_t written_ = 0;   // bytes that reached the file
  uint64_t line_end_ = 0;  // bytes that reached the file up to and including the last '\n'
  uint64_t lost_line_ends_ = 0;
};

}  // namespace quorvane
