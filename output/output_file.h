// A buffered output file on a POSIX descriptor. Every failure is an IoError naming the path;
// nothing is lost silently: close() reports what write-back found. An open or a write that
// blocks (the output is a pipe or a slow device) and is interrupted by a stop request ends
// with the request's CancelledError.
//
// A regular file is written past the page cache (O_DIRECT), a full buffer at a time, while
// the device keeps up: lists of hundreds of megabytes then take no fresh page-cache memory
// and leave the cached input alone. The last, partial
// buffer is written through the page cache; so is everything after a direct write that the
// file system refuses or that runs slower than kSlowDirect allows. (Measured at 16 million
// delta lines, 16 runs paired with page-cache writes: 0.91 and 0.85 times the wall time. On
// this kind of virtual machine, copying the 422 MB list into fresh page-cache pages took
// from 1% to over a quarter of the conversion's CPU time, run by run.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane {

class OutputFile {
 public:
  static constexpr size_t kBufferSize = 1 << 20;  // 1 MiB: one write() per ~30,000 MD5 lines
  // A direct write of a full buffer that takes longer (a device slower than about 100 MB/s,
  // a network share) ends direct writing: the page cache then lets the run go on at its own
  // speed and writes the file back afterwards.
  static constexpr std::chrono::milliseconds kSlowDirect{10};

  // Creates `path` or empties it if it exists.
  static OutputFile create(const std::string& path);
  // Creates a new, uniquely named hidden file in the folder of `path` (mode as a new file
  // would get), for writing a document that replaces `path` at the end. Failures, then and
  // later, name `shown_path` (the output as the user gave it), never the hidden file.
  static OutputFile create_temp_beside(const std::string& path, const std::string& shown_path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();  // closes without reporting; call close() on the success path

  void append(const char* data, size_t n) {
    if (n <= kBufferSize - used_) {
      std::memcpy(buf_.get() + used_, data, n);
      used_ += n;
    } else {
      append_slow(data, n);
    }
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void put(char c) {
    if (used_ == kBufferSize) flush();
    buf_.get()[used_++] = c;
  }

  void flush();
  // Flushes and closes; throws IoError if either fails, or if the file was removed meanwhile.
  void close();
  // Closes without writing what is buffered (the file is being thrown away).
  void discard();
  // Closes without writing what is buffered, after emptying the file (a device or a pipe is
  // left as it is).
  void discard_content();
  // Closes without writing what is buffered, after cutting the file back to the end of the
  // last whole line that reached it: a list cut short by a failure keeps its complete lines
  // and never ends in part of one. Failures are ignored (a pipe or a device is not cut).
  void abandon_at_line_end();
  const std::string& path() const { return path_; }
  // Whether the file is still reachable by a name: false once it was removed (or the folder
  // holding it) while it was being written, so that what is written goes nowhere.
  bool linked() const;
  // Whether the next full buffer goes past the page cache.
  bool direct() const { return direct_; }

 private:
  OutputFile(int fd, std::string path, std::string shown);
  void stop_direct();
  void append_slow(const char* data, size_t n);
  // The first `n` bytes of the buffer reached the file.
  void note_written(size_t n);

  // Direct writes need the buffer, their length and the file offset on a page boundary.
  static constexpr size_t kAlign = 4096;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  int fd_ = -1;
  std::string path_;
  std::string shown_;  // the path failures name
  std::unique_ptr<char, Free> buf_;
  bool direct_ = false;
  size_t used_ = 0;
  uint64_t written_ = 0;   // bytes that reached the file
  uint64_t line_end_ = 0;  // bytes that reached the file up to and including the last '\n'

};

}  // namespace quorvane
