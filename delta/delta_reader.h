// The delta's line reader: lines end at LF, CR LF or a lone CR, ill-formed UTF-8 becomes U+FFFD
// (one per maximal subpart). Deltas run to gigabytes, so lines are views into the block buffer:
// no copy for a well-formed line. StretchReader lets threads read a file's stretches in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "util/stop.h"

namespace quorvane {

// The text a data line of a delta starts with.
inline constexpr std::string_view kInsertInto = "INSERT INTO";

// Where a line reader gets its bytes: a stretch of the delta, or a text in memory for tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `buf` and returns how many; 0 only at the end. Throws IoError.
  virtual size_t read(char* buf, size_t n) = 0;
};

// The delta, readable at any offset by any thread, and the check that it did not change.
class DeltaFile final {
 public:
  // A folder is an IoError (EISDIR); any other non-regular file is a RuntimeFailure: a pipe
  // would block the conversion and a device may never end.
  DeltaFile(platform::Env& env, const std::string& path);

  // Reads up to `n` bytes at `offset` into `buf`; 0 only at the end. Throws IoError.
  size_t read_at(char* buf, size_t n, uint64_t offset) const;
  // The file's size when it was opened (0 for files that claim none, as those of /proc do).
  uint64_t size() const { return size_at_open_; }
  // After reading to `end`: RuntimeFailure when the size changed or the end was not found there
  // (cut short or grown while read). A file that claimed no size is not checked.
  void check_read_to(uint64_t end) const;
  // Releases the file; later reads return 0.
  void close() { file_.reset(); }

 private:
  std::unique_ptr<platform::ReadFile> file_;
  std::string path_;
  uint64_t size_at_open_ = 0;
};

class LineReader {
 public:
  // Bytes asked of the source per read: few read calls, and a small buffer.
  static constexpr size_t kBlockBytes = 1 << 20;
  // Lines longer than this are only kept whole when they are data lines (see next()).
  static constexpr size_t kLongLine = 1 << 20;

  // `source` must outlive the reader.
  explicit LineReader(ByteSource& source, size_t block_bytes = kBlockBytes, StopToken stop = {});

  // The next line without its line end, as well-formed UTF-8, valid until the next call; false
  // after the last. A byte-order mark opening the input is dropped. Throws what the source
  // throws, and CancelledError on a stop (checked per block).
  // NIST file names hold raw CRs: in a line starting with INSERT INTO, a lone CR inside a quoted
  // value (quotes counted from the line's start) is text unless INSERT INTO follows it, so a
  // stray quote cannot swallow the statements after it.
  // Memory stays bounded without line breaks (a disk image picked by mistake): a line past
  // kLongLine bytes that is no data line is read past and returned empty; a data line is kept
  // whole, or RuntimeFailure when memory runs out.
  bool next(std::string_view* line);

  // Starts over on the lines of `source`, keeping the block buffer (at its first size).
  // `at_file_start`: the source begins where the file does, so a byte-order mark may open it.
  void restart(ByteSource& source, bool at_file_start = true);

  // Where in the input the next line begins.
  uint64_t offset() const { return base_ + begin_; }
  // Line feeds passed so far: every one ends a line, alone or after a CR.
  uint64_t line_feeds() const { return line_feeds_; }

 private:
  static constexpr size_t npos = std::string_view::npos;

  enum class CrRole { kLineEnd, kInValue, kNeedMore };

  void skip_byte_order_mark();
  CrRole lone_cr_role(size_t cr);
  void bound_long_line();
  bool emit(size_t line_end, size_t next_begin, std::string_view* line);
  void refill();

  ByteSource* source_;
  size_t block_;
  StopToken stop_;
  std::unique_ptr<char[]> own_;  // the block buffer
  const char* buf_;              // own_.get()
  size_t cap_;
  uint64_t base_ = 0;          // bytes of the input before buf_[0]
  size_t begin_ = 0;           // start of the current line
  size_t end_ = 0;             // end of the bytes read
  size_t scan_ = 0;            // [begin_, scan_) holds no line end of the current line
  bool high_ = false;          // [begin_, scan_) holds a byte above 0x7F
  bool eof_ = false;
  bool at_start_ = true;       // a byte-order mark may still open the input
  uint64_t line_feeds_ = 0;
  // Quote state of the current line, for its lone CRs.
  size_t quotes_to_ = 0;       // quotes counted in [begin_, quotes_to_)
  bool quote_open_ = false;
  int insert_line_ = -1;       // -1 not known yet, else whether it begins with INSERT INTO
  bool long_ = false;          // the current line is longer than kLongLine
  bool skipping_ = false;      // ... and no data line
  std::string repaired_;       // the current line, when it needed U+FFFD
};

// The lines of one stretch of a file; all stretches give exactly one LineReader's lines. Every
// LF ends a line, so [from, to) begins after the first LF at or after from - 1 (the first at 0) and
// ends with the line the first LF at or after to - 1 ends: a line longer than a stretch belongs
// to the one it begins in. Reads past `to` where a CR's role depends on the bytes after it.
class StretchReader : private ByteSource {
 public:
  // Stretches of up to `stretch_bytes` bytes of `file`, which must outlive the reader.
  StretchReader(const DeltaFile& file, size_t stretch_bytes, StopToken stop = {});

  // Starts on the stretch [from, to); `to` = UINT64_MAX reads on to the end of the file.
  void start(uint64_t from, uint64_t to);
  // The next line of the stretch, as LineReader::next() gives it.
  bool next(std::string_view* line);
  // Once next() returned false: where the stretch ended, for the last stretch the file's end.
  uint64_t end() const { return end_; }

 private:
  size_t read(char* buf, size_t n) override;

  // Bytes per read of the file: each worker holds a buffer of two reads.
  static constexpr size_t kReadBytes = 64 * 1024;

  const DeltaFile& file_;
  LineReader lines_;
  uint64_t pos_ = 0;     // the next byte read()
  uint64_t begin_ = 0;   // of the stretch's first line
  uint64_t to_ = 0;
  uint64_t end_ = 0;
  bool done_ = true;
};

}  // namespace quorvane
