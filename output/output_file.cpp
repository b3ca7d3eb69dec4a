// Buffered output with checked writes.
#include "output/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "report/failure.h"
#include "util/cancel.h"

namespace quorvane {

OutputFile::OutputFile(int fd, std::string path, std::string shown)
    : fd_(fd), path_(std::move(path)), shown_(std::move(shown)), buf_(new char[kBufferSize]) {}

OutputFile OutputFile::create(const std::string& path, bool* created) {
  // Opening a pipe waits for a reader; only a stop request ends that wait early.
  int fd;
  do {
    fd = platform::create_truncate(path, created);
  } while (fd < 0 && errno == EINTR && !cancel_requested());
  if (fd < 0) {
    int err = errno;
    if (err == EINTR) throw_if_cancelled();
    throw IoError(err, path);
  }
  return OutputFile(fd, path, path);
}

OutputFile OutputFile::create_temp_beside(const std::string& path, const std::string& shown_path) {
  std::filesystem::path p = platform::to_path(path);
  std::filesystem::path folder = p.parent_path();
  // The temporary name adds 13 bytes to the output's; an output name near the file system's
  // limit (255 bytes) is shortened here, at a UTF-8 character boundary, so that every name
  // the output may have can be written.
  constexpr size_t kAdded = std::string_view(".XXXXXX.part").size() + 1;
  size_t name_max = platform::name_max(platform::from_path(folder));
  size_t limit = name_max > kAdded ? name_max : 255;
  std::string base = platform::from_path(p.filename());
  if (base.size() + kAdded > limit) {
    base.resize(limit - kAdded);
    auto last = [&] { return static_cast<unsigned char>(base.back()); };
    while (!base.empty() && (last() & 0xC0) == 0x80) base.pop_back();  // continuation bytes
    if (!base.empty() && last() >= 0xC0) base.pop_back();                // their lead byte
  }
  std::string name = "." + base + ".";
  std::string prefix =
      folder.empty() ? name : platform::from_path(folder / platform::to_path(name));
  std::string tmp_path;
  int fd = platform::create_unique(prefix, ".part", &tmp_path);
  if (fd < 0) throw IoError(errno, shown_path);
  return OutputFile(fd, tmp_path, shown_path);
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_),
      path_(std::move(o.path_)),
      shown_(std::move(o.shown_)),
      buf_(std::move(o.buf_)),
      used_(o.used_),
      written_(o.written_),
      line_end_(o.line_end_),
      lost_line_ends_(o.lost_line_ends_) {
  o.fd_ = -1;
  o.used_ = 0;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) platform::close_file(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    shown_ = std::move(o.shown_);
    buf_ = std::move(o.buf_);
    used_ = o.used_;
    written_ = o.written_;
    line_end_ = o.line_end_;
    lost_line_ends_ = o.lost_line_ends_;
    o.fd_ = -1;
    o.used_ = 0;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) platform::close_file(fd_);
}

void OutputFile::append_slow(const char* data, size_t n) {
  while (n > 0) {
    if (used_ == kBufferSize) flush();
    size_t take = std::min(n, kBufferSize - used_);
    std::memcpy(buf_.get() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
  }
}

void OutputFile::note_written(size_t n) {
  size_t nl = std::string_view(buf_.get(), n).rfind('\n');
  if (nl != std::string_view::npos) line_end_ = written_ + nl + 1;
  written_ += n;
}

void OutputFile::drop_buffered_from(size_t n) {
  lost_line_ends_ += std::count(buf_.get() + n, buf_.get() + used_, '\n');
  used_ = 0;
}

void OutputFile::flush() {
  size_t off = 0;
  while (off < used_) {
    // A write blocked on a pipe nobody reads ends when the stop signal comes, short or with
    // EINTR; going back into it would wait for ever.
    if (cancel_requested()) {
      note_written(off);
      drop_buffered_from(off);
      throw_if_cancelled();
    }
    int64_t w = platform::write_some(fd_, buf_.get() + off, used_ - off);
    if (w < 0) {
      int err = errno;
      if (err == EINTR) continue;
      note_written(off);
      drop_buffered_from(off);  // what could not be written is dropped; the failure says so
      throw IoError(err, shown_);
    }
    off += static_cast<size_t>(w);
  }
  note_written(used_);
  used_ = 0;
}

bool OutputFile::linked() const {
  platform::FileInfo info;
  return fd_ < 0 || !platform::file_info(fd_, &info) || info.linked;
}

void OutputFile::discard() {
  drop_buffered_from(0);
  if (fd_ >= 0) platform::close_file(fd_);
  fd_ = -1;
}

void OutputFile::discard_content() {
  if (fd_ >= 0) (void)!platform::truncate_file(fd_, 0);
  discard();
}

void OutputFile::abandon_at_line_end() {
  if (fd_ >= 0 && written_ != line_end_) {
    (void)!platform::truncate_file(fd_, line_end_);
  }
  discard();
}

void OutputFile::close() {
  if (fd_ < 0) return;
  flush();
  if (!linked()) {
    discard();
    throw IoError("Output file removed while it was being written: '" + shown_ + "'");
  }
  int fd = fd_;
  fd_ = -1;
  if (platform::close_file(fd) != 0 && errno != EINTR) throw IoError(errno, shown_);
}

}  // namespace quorvane
