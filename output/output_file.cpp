// Buffered output with checked writes, on a file of the Env.
#include "output/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/file.h"
#include "platform/text.h"
#include "report/failure.h"

namespace quorvane {

OutputFile::OutputFile(std::unique_ptr<platform::WriteFile> file, std::string shown,
                       StopToken stop)
    : file_(std::move(file)),
      path_(file_->path()),
      shown_(std::move(shown)),
      stop_(stop),
      buf_(new char[kBufferSize]) {}

OutputFile OutputFile::create(platform::Env& env, const std::string& path, StopToken stop,
                              bool* created) {
  // Opening a pipe waits for a reader; only a stop request ends that wait early.
  std::unique_ptr<platform::WriteFile> file;
  do {
    file = env.create_truncate(path, created);
  } while (!file && errno == EINTR && !stop.requested());
  if (!file) {
    int err = errno;
    if (err == EINTR) stop.throw_if_requested();
    throw IoError(err, path);
  }
  return OutputFile(std::move(file), path, stop);
}

OutputFile OutputFile::create_temp_beside(platform::Env& env, const std::string& path,
                                          const std::string& shown_path, StopToken stop) {
  std::filesystem::path p = platform::to_path(path);
  std::filesystem::path folder = p.parent_path();
  // The temporary name adds 13 bytes: a name near the limit is shortened at a UTF-8 character
  // boundary, so that every output name can be written.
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
  std::unique_ptr<platform::WriteFile> file = env.create_unique(prefix, ".part", &tmp_path);
  if (!file) throw IoError(errno, shown_path);
  return OutputFile(std::move(file), shown_path, stop);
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
    if (stop_.requested()) {
      note_written(off);
      drop_buffered_from(off);
      stop_.throw_if_requested();
    }
    int64_t w = file_->write_some(buf_.get() + off, used_ - off);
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
  return !file_ || !file_->info(&info) || info.linked;
}

void OutputFile::discard() {
  drop_buffered_from(0);
  file_.reset();
}

void OutputFile::discard_content() {
  if (file_) (void)!file_->truncate(0);
  discard();
}

void OutputFile::abandon_at_line_end() {
  if (file_ && written_ != line_end_) (void)!file_->truncate(line_end_);
  discard();
}

void OutputFile::close() {
  if (!file_) return;
  flush();
  if (!linked()) {
    discard();
    throw IoError("Output file removed while it was being written: '" + shown_ + "'");
  }
  std::unique_ptr<platform::WriteFile> file = std::move(file_);
  if (!file->close() && errno != EINTR) throw IoError(errno, shown_);
}

}  // namespace quorvane
