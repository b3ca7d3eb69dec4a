// Buffered POSIX output with checked writes.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/cancel.h"
#include "report/failure.h"

namespace quorvane {

namespace {
mode_t current_umask() {
  // umask can only be read by setting it; set it straight back. Called once per conversion.
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}
}  // namespace

OutputFile::OutputFile(int fd, std::string path, std::string shown)
    : fd_(fd), path_(std::move(path)), shown_(std::move(shown)), buf_(new char[kBufferSize]) {}

OutputFile OutputFile::create(const std::string& path) {
  // Opening a pipe waits for a reader; only a stop request ends that wait early.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR && !cancel_requested());
  if (fd < 0) {
    int err = errno;
    if (err == EINTR) throw_if_cancelled();
    throw IoError(err, path);
  }
  return OutputFile(fd, path, path);
}

OutputFile OutputFile::create_temp_beside(const std::string& path, const std::string& shown_path) {
  std::filesystem::path p(path);
  std::filesystem::path folder = p.parent_path();
  // The temporary name adds 13 bytes to the output's; an output name near the file system's
  // limit (255 bytes) is shortened here, at a UTF-8 character boundary, so that every name
  // the output may have can be written.
  constexpr size_t kAdded = std::string_view(".XXXXXX.part").size() + 1;
  long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  size_t limit = name_max > static_cast<long>(kAdded) ? static_cast<size_t>(name_max) : 255;
  std::string base = p.filename().string();
  if (base.size() + kAdded > limit) {
    base.resize(limit - kAdded);
    auto last = [&] { return static_cast<unsigned char>(base.back()); };
    while (!base.empty() && (last() & 0xC0) == 0x80) base.pop_back();  // continuation bytes
    if (!base.empty() && last() >= 0xC0) base.pop_back();                // their lead byte
  }
  std::string name = "." + base + ".XXXXXX.part";
  std::string tmpl = (folder.empty() ? std::filesystem::path(name) : folder / name).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), 5, O_CLOEXEC);
  if (fd < 0) throw IoError(errno, shown_path);
  // mkstemp makes the file private (0600); the finished output gets the mode any new file of
  // the user gets.
  ::fchmod(fd, 0666 & ~current_umask());
  return OutputFile(fd, std::string(buf.data()), shown_path);
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_),
      path_(std::move(o.path_)),
      shown_(std::move(o.shown_)),
      buf_(std::move(o.buf_)),
      used_(o.used_),
      written_(o.written_),
      line_end_(o.line_end_) {
  o.fd_ = -1;
  o.used_ = 0;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    shown_ = std::move(o.shown_);
    buf_ = std::move(o.buf_);
    used_ = o.used_;
    written_ = o.written_;
    line_end_ = o.line_end_;
    o.fd_ = -1;
    o.used_ = 0;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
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
  if (const void* nl = ::memrchr(buf_.get(), '\n', n)) {
    line_end_ = written_ + static_cast<uint64_t>(static_cast<const char*>(nl) - buf_.get()) + 1;
  }
  written_ += n;
}

void OutputFile::flush() {
  size_t off = 0;
  while (off < used_) {
    // A write blocked on a pipe nobody reads ends when the stop signal comes, short or with
    // EINTR; going back into it would wait for ever.
    if (cancel_requested()) {
      note_written(off);
      used_ = 0;
      throw_if_cancelled();
    }
    ssize_t w = ::write(fd_, buf_.get() + off, used_ - off);
    if (w < 0) {
      int err = errno;
      if (err == EINTR) continue;
      note_written(off);
      used_ = 0;  // what could not be written is dropped; the failure says so
      throw IoError(err, shown_);
    }
    off += static_cast<size_t>(w);
  }
  note_written(used_);
  used_ = 0;
}

bool OutputFile::linked() const {
  struct stat st;
  return fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 0;
}

void OutputFile::discard() {
  used_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void OutputFile::discard_content() {
  if (fd_ >= 0) (void)!::ftruncate(fd_, 0);
  discard();
}

void OutputFile::abandon_at_line_end() {
  if (fd_ >= 0 && written_ != line_end_) {
    (void)!::ftruncate(fd_, static_cast<off_t>(line_end_));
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
  if (::close(fd) != 0 && errno != EINTR) throw IoError(errno, shown_);
}

}  // namespace quorvane
