// Chunked line splitting and UTF-8 repair for delta files.
#include "convert/delta_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "convert/unicode_space.h"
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
    size_t by = begin_;
    std::memmove(buf_.get(), buf_.get() + by, end_ - by);
    auto shift_found = [by](size_t& pos) { pos = pos != npos && pos >= by ? pos - by : npos; };
    auto shift_mark = [by](size_t& pos) { pos = pos > by ? pos - by : 0; };
    shift_found(lf_);
    shift_found(cr_);
    shift_mark(lf_scanned_);
    shift_mark(cr_scanned_);
    shift_mark(quotes_to_);
    end_ -= by;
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

namespace {

constexpr std::string_view kInsertInto = "INSERT INTO";
// How much white space may stand between a CR and the statement it starts. Bounded, so that
// deciding about one CR reads only a few bytes ahead.
constexpr size_t kSpaceBeforeStatement = 64;

}  // namespace

LineReader::CrRole LineReader::lone_cr_role(size_t cr) {
  const char* buf = buf_.get();
  if (insert_line_ < 0) {
    std::string_view text(buf + begin_, cr - begin_);
    insert_line_ = text.substr(skip_space(text, 0)).substr(0, kInsertInto.size()) == kInsertInto;
  }
  if (!insert_line_) return CrRole::kLineEnd;
  for (size_t i = quotes_to_; i < cr; ++i) {
    if (buf[i] == '\'') quote_open_ = !quote_open_;
  }
  quotes_to_ = cr;
  if (!quote_open_) return CrRole::kLineEnd;
  // Inside a value: part of it, unless a statement starts after it.
  constexpr size_t kWindow = kSpaceBeforeStatement + kInsertInto.size();
  size_t avail = end_ - (cr + 1);
  std::string_view after(buf + cr + 1, std::min(avail, kWindow));
  size_t p = 0;
  for (size_t n; (n = leading_space_len(after.substr(p))) != 0 && p + n <= kSpaceBeforeStatement;) {
    p += n;
  }
  if (after.size() - p < kInsertInto.size() && avail < kWindow && !eof_) return CrRole::kNeedMore;
  return after.substr(p, kInsertInto.size()) == kInsertInto ? CrRole::kLineEnd : CrRole::kInValue;
}

bool LineReader::emit(size_t line_end, size_t next_begin, std::string_view* line) {
  *line = decode(begin_, line_end - begin_);
  begin_ = next_begin;
  quotes_to_ = begin_;
  quote_open_ = false;
  insert_line_ = -1;
  return true;
}

bool LineReader::next(std::string_view* line) {
  for (;;) {
    size_t e = find_line_end();
    if (e == npos) {
      if (!eof_) {
        refill();
        continue;
      }
      if (begin_ >= end_) return false;
      return emit(end_, end_, line);  // the last line, without a line end
    }
    if (buf_[e] == '\n') return emit(e, e + 1, line);
    if (e + 1 == end_ && !eof_) {  // CR LF or a lone CR: the next chunk tells
      refill();
      continue;
    }
    if (e + 1 < end_ && buf_[e + 1] == '\n') return emit(e, e + 2, line);
    switch (lone_cr_role(e)) {
      case CrRole::kNeedMore:
        refill();
        continue;
      case CrRole::kInValue:
        cr_ = npos;  // search on for the line's end
        cr_scanned_ = e + 1;
        continue;
      case CrRole::kLineEnd:
        return emit(e, e + 1, line);
    }
  }
}

}  // namespace quorvane
