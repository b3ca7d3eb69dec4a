// Line splitting a block at a time and UTF-8 repair for delta files.
#include "delta/delta_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "report/failure.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace quorvane {

DeltaFile::DeltaFile(platform::Env& env, const std::string& path) : path_(path) {
  // Opening a FIFO does not wait for a writer, so the type test below refuses it at once.
  file_ = env.open_read(path);
  if (!file_) throw IoError(errno, path);
  platform::FileInfo info;
  if (!file_->info(&info)) throw IoError(errno, path);
  if (info.type == platform::FileType::kDirectory) throw IoError(EISDIR, path);
  if (info.type != platform::FileType::kRegular) {
    throw RuntimeFailure("Input is not a regular file (a pipe or device cannot be read as a "
                         "delta release): '" + path + "'");
  }
  size_at_open_ = info.size;
  file_->advise_sequential();
}

size_t DeltaFile::read_at(char* buf, size_t n, uint64_t offset) const {
  for (;;) {
    int64_t got = file_ ? file_->read_at(buf, n, offset) : 0;
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw IoError(errno, path_);
  }
}

void DeltaFile::check_read_to(uint64_t end) const {
  if (size_at_open_ == 0) return;
  platform::FileInfo info;
  if (!file_) throw IoError(EBADF, path_);
  if (!file_->info(&info)) throw IoError(errno, path_);
  std::string what;
  if (info.size != size_at_open_) {
    what = std::to_string(info.size) + " at the end";
  } else if (end != size_at_open_) {
    what = "its end found at byte " + std::to_string(end);  // cut short and grown back
  } else {
    return;
  }
  throw RuntimeFailure("The delta file changed while it was being read (" +
                       std::to_string(size_at_open_) + " bytes when opened, " + what + "): '" +
                       path_ + "'");
}

LineReader::LineReader(ByteSource& source, size_t block_bytes, StopToken stop)
    : source_(&source),
      block_(block_bytes == 0 ? 1 : block_bytes),
      stop_(stop),
      own_(new char[2 * block_]),
      buf_(own_.get()),
      cap_(2 * block_) {}

void LineReader::restart(ByteSource& source, bool at_file_start) {
  source_ = &source;
  if (cap_ != 2 * block_) {  // grown for a long line: back to the first size
    own_.reset(new char[2 * block_]);
    buf_ = own_.get();
    cap_ = 2 * block_;
  }
  base_ = 0;
  begin_ = end_ = scan_ = quotes_to_ = 0;
  high_ = eof_ = quote_open_ = long_ = skipping_ = false;
  at_start_ = at_file_start;
  line_feeds_ = 0;
  insert_line_ = -1;
}

namespace {

constexpr size_t npos = std::string_view::npos;

// Position of the first CR or LF in buf[from, to), or npos; sets *high on a byte above 0x7F
// before it. One pass serves the line split and the test for the copy-free ASCII path.
size_t scan_line_end(const char* buf, size_t from, size_t to, bool* high) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // 64 bytes a step while no line end is among them (one branch instead of four), then 16.
  for (; i + 64 <= to; i += 64) {
    const __m128i* p = reinterpret_cast<const __m128i*>(buf + i);
    __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
    __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
    __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v0, cr)),
                     _mm_or_si128(_mm_cmpeq_epi8(v1, lf), _mm_cmpeq_epi8(v1, cr))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v2, lf), _mm_cmpeq_epi8(v2, cr)),
                     _mm_or_si128(_mm_cmpeq_epi8(v3, lf), _mm_cmpeq_epi8(v3, cr))));
    if (_mm_movemask_epi8(ends)) break;
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3)))) *high = true;
  }
  for (; i + 16 <= to; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
    unsigned ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    unsigned top = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (ends) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(ends));
      if (top & ((1u << k) - 1)) *high = true;
      return i + k;
    }
    if (top) *high = true;
  }
#endif
  for (; i < to; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c == '\n' || c == '\r') return i;
    if (c & 0x80) *high = true;
  }
  return npos;
}

}  // namespace

void LineReader::refill() {
  if (begin_ > 0) {
    size_t by = begin_;
    std::memmove(own_.get(), buf_ + by, end_ - by);
    base_ += by;
    scan_ -= by;
    quotes_to_ -= by;
    end_ -= by;
    begin_ = 0;
  }
  if (cap_ - end_ < block_) {
    // Only a line longer than a block grows the buffer; doubling keeps the copying linear.
    size_t cap = std::max(2 * cap_, end_ + block_);
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
    if (!bigger) {
      throw RuntimeFailure("A data line of the delta is too long to hold in memory: " +
                           std::to_string(end_ - begin_) + " bytes read without a line end");
    }
    std::memcpy(bigger.get(), buf_, end_);
    own_ = std::move(bigger);
    buf_ = own_.get();
    cap_ = cap;
  }
  // A line can be gigabytes long: a stop request is honoured per block, not only per line.
  stop_.throw_if_requested();
  size_t n = source_->read(own_.get() + end_, block_);
  if (n == 0) {
    eof_ = true;
  } else {
    end_ += n;
  }
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// White space allowed between a CR and the statement it starts: bounded, to read little ahead.
constexpr size_t kSpaceBeforeStatement = 64;

}  // namespace

// Before the first line is looked at, so every test of that line sees it without the mark.
void LineReader::skip_byte_order_mark() {
  at_start_ = false;
  while (end_ - begin_ < kByteOrderMark.size() && !eof_) refill();
  if (std::string_view(buf_ + begin_, end_ - begin_).starts_with(kByteOrderMark)) {
    begin_ += kByteOrderMark.size();
    scan_ = quotes_to_ = begin_;
  }
}

LineReader::CrRole LineReader::lone_cr_role(size_t cr) {
  const char* buf = buf_;
  if (insert_line_ < 0) {
    std::string_view text(buf + begin_, cr - begin_);
    insert_line_ = text.substr(skip_space(text, 0)).starts_with(kInsertInto);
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

// A line grown past kLongLine bytes without its end: its leading white space goes, and if it
// then begins with anything but INSERT INTO, the rest is read past without being kept.
void LineReader::bound_long_line() {
  long_ = true;
  std::string_view text(buf_ + begin_, end_ - begin_);
  size_t space = skip_space(text, 0);
  begin_ += space;
  quotes_to_ = std::max(quotes_to_, begin_);
  text.remove_prefix(space);
  if (text.size() < kInsertInto.size()) return;  // not known yet
  skipping_ = !text.starts_with(kInsertInto);
  if (skipping_) insert_line_ = 0;  // every CR ends it
}

bool LineReader::emit(size_t line_end, size_t next_begin, std::string_view* line) {
  std::string_view raw(buf_ + begin_, line_end - begin_);
  if (!skipping_ && (long_ || raw.size() > kLongLine)) {
    // The same test as bound_long_line() makes while the line is still being read, for a long
    // line that arrived whole: the result must not depend on where blocks end.
    raw.remove_prefix(skip_space(raw, 0));
    skipping_ = !raw.starts_with(kInsertInto);
  }
  if (skipping_) raw = {};
  if (next_begin > 0 && buf_[next_begin - 1] == '\n') ++line_feeds_;
  if (!high_ || is_valid_utf8(raw)) {
    *line = raw;
  } else {
    repaired_.clear();
    append_utf8_replacing(repaired_, raw);
    *line = repaired_;
  }
  begin_ = scan_ = quotes_to_ = next_begin;
  high_ = quote_open_ = long_ = skipping_ = false;
  insert_line_ = -1;
  return true;
}

bool LineReader::next(std::string_view* line) {
  if (at_start_) skip_byte_order_mark();
  for (;;) {
    size_t e = scan_line_end(buf_, scan_, end_, &high_);
    if (e == npos) {
      scan_ = end_;
      if (!skipping_ && end_ - begin_ > kLongLine) bound_long_line();
      if (skipping_) begin_ = quotes_to_ = end_;
      if (!eof_) {
        refill();
        continue;
      }
      if (begin_ >= end_ && !skipping_) return false;
      return emit(end_, end_, line);  // the last line, without a line end
    }
    scan_ = e;
    if (buf_[e] == '\n') return emit(e, e + 1, line);
    if (e + 1 == end_ && !eof_) {  // CR LF or a lone CR: the next block tells
      if (skipping_) begin_ = quotes_to_ = e;
      refill();
      continue;
    }
    if (e + 1 < end_ && buf_[e + 1] == '\n') return emit(e, e + 2, line);
    switch (lone_cr_role(e)) {
      case CrRole::kNeedMore:
        refill();
        continue;
      case CrRole::kInValue:
        scan_ = e + 1;  // the CR is text: search on for the line's end
        continue;
      case CrRole::kLineEnd:
        return emit(e, e + 1, line);
    }
  }
}

StretchReader::StretchReader(const DeltaFile& file, size_t stretch_bytes, StopToken stop)
    : file_(file), lines_(*this, std::min(stretch_bytes, kReadBytes), stop) {}

size_t StretchReader::read(char* buf, size_t n) {
  size_t got = file_.read_at(buf, n, pos_);
  pos_ += got;
  return got;
}

namespace {

// The first line feed of `file` in [at, to), or where the search ended: `to` or the file's end.
uint64_t find_line_feed(const DeltaFile& file, uint64_t at, uint64_t to, bool* found) {
  char buf[4096];
  *found = false;
  while (at < to) {
    size_t got = file.read_at(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, to - at)), at);
    if (got == 0) break;
    if (const void* lf = std::memchr(buf, '\n', got)) {
      *found = true;
      return at + static_cast<uint64_t>(static_cast<const char*>(lf) - buf);
    }
    at += got;
  }
  return at;
}

}  // namespace

void StretchReader::start(uint64_t from, uint64_t to) {
  to_ = to;
  begin_ = 0;
  done_ = false;
  if (from > 0) {
    // No line feed before to - 1: the line running through belongs to an earlier stretch.
    bool found;
    uint64_t lf = find_line_feed(file_, from - 1, to - 1, &found);
    if (!found) {
      done_ = true;
      end_ = lf;
      return;
    }
    begin_ = lf + 1;
  }
  pos_ = begin_;
  lines_.restart(*this, begin_ == 0);
}

bool StretchReader::next(std::string_view* line) {
  if (done_) return false;
  uint64_t line_feeds = lines_.line_feeds();
  if (!lines_.next(line)) {
    done_ = true;
    end_ = begin_ + lines_.offset();
    return false;
  }
  // The stretch ends with the line that the first line feed at or after to - 1 ends.
  if (lines_.line_feeds() != line_feeds && begin_ + lines_.offset() >= to_) {
    done_ = true;
    end_ = begin_ + lines_.offset();
  }
  return true;
}

}  // namespace quorvane
