// Chunked line splitting and UTF-8 repair for delta files.
#include "convert/delta_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "convert/utf8.h"
#include "report/failure.h"

namespace quorvane {

FileByteSource::FileByteSource(const std::string& path) : path_(path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the type test below.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw IoError(errno, path);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    close();
    throw IoError(err, path);
  }
  if (S_ISDIR(st.st_mode)) {
    close();
    throw IoError(EISDIR, path);
  }
  if (!S_ISREG(st.st_mode)) {
    close();
    throw RuntimeFailure("Input is not a regular file (a pipe or device cannot be read as a "
                         "delta release): '" + path + "'");
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileByteSource::~FileByteSource() { close(); }

void FileByteSource::close() {
  if (fd_ >= 0) ::close(fd_);  // read-only: nothing to lose on close
  fd_ = -1;
}

size_t FileByteSource::read(char* buf, size_t n) {
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw IoError(errno, path_);
  }
}

size_t MemoryByteSource::read(char* buf, size_t n) {
  size_t take = std::min({n, max_read_, data_.size()});
  std::memcpy(buf, data_.data(), take);
  data_.remove_prefix(take);
  return take;
}

LineReader::LineReader(ByteSource& source, size_t chunk_size)
    : source_(source),
      chunk_(chunk_size == 0 ? 1 : chunk_size),
      buf_(new char[2 * chunk_]),
      cap_(2 * chunk_) {}

// Position of the next `c` at or after begin_, or npos when the bytes read hold none. The
// last answer is kept, so a file of CR-only lines is not searched for LF again on every line.
size_t LineReader::find_byte(char c, size_t& found, size_t& scanned) {
  if (found != npos && found >= begin_) return found;
  size_t from = std::max(scanned, begin_);
  if (from < end_) {
    if (const void* q = std::memchr(buf_.get() + from, c, end_ - from)) {
      found = static_cast<size_t>(static_cast<const char*>(q) - buf_.get());
      scanned = found + 1;
      return found;
    }
  }
  found = npos;
  scanned = end_;
  return npos;
}

// Each byte is searched at most once for LF and once for CR, whatever the mix of line ends.
size_t LineReader::find_line_end() {
  size_t lf = find_byte('\n', lf_, lf_scanned_);
  size_t cr = find_byte('\r', cr_, cr_scanned_);
  return std::min(lf, cr);
}

void LineReader::refill() {
  if (begin_ > 0) {
    size_t keep = end_ - begin_;
    std::memmove(buf_.get(), buf_.get() + begin_, keep);
    lf_scanned_ = lf_scanned_ > begin_ ? lf_scanned_ - begin_ : 0;
    cr_scanned_ = cr_scanned_ > begin_ ? cr_scanned_ - begin_ : 0;
    lf_ = cr_ = npos;  // refill only runs when no line end is left in the bytes read
    end_ = keep;
    begin_ = 0;
  }
  if (cap_ - end_ < chunk_) {
    // Only a line longer than a chunk grows the buffer; doubling keeps the copying linear.
    size_t cap = std::max(2 * cap_, end_ + chunk_);
    std::unique_ptr<char[]> bigger(new char[cap]);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  size_t n = source_.read(buf_.get() + end_, chunk_);
  if (n == 0) {
    eof_ = true;
  } else {
    end_ += n;
  }
}

std::string_view LineReader::decode(size_t start, size_t len) {
  std::string_view raw(buf_.get() + start, len);
  if (is_ascii(raw) || is_valid_utf8(raw)) return raw;
  repaired_.clear();
  append_utf8_replacing(repaired_, raw);
  return repaired_;
}

bool LineReader::next(std::string_view* line) {
  for (;;) {
    if (skip_lf_ && begin_ < end_) {
      if (buf_[begin_] == '\n') ++begin_;
      skip_lf_ = false;
    }
    if (!skip_lf_) {
      size_t e = find_line_end();
      if (e != npos) {
        size_t start = begin_;
        begin_ = e + 1;
        if (buf_[e] == '\r') {
          if (begin_ < end_) {
            if (buf_[begin_] == '\n') ++begin_;
          } else {
            skip_lf_ = true;  // the LF, if any, comes with the next chunk
          }
        }
        *line = decode(start, e - start);
        return true;
      }
    }
    if (eof_) {
      if (begin_ >= end_) return false;
      size_t start = begin_;
      begin_ = end_;
      *line = decode(start, end_ - start);
      return true;
    }
    refill();
  }
}

}  // namespace quorvane
