// The system's Env and the path queries of file.h on POSIX (the read hints are Linux's).
#include "platform/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quorvane::platform {

namespace {

void fill(const struct stat& st, FileInfo* info) {
  info->type = S_ISREG(st.st_mode)   ? FileType::kRegular
               : S_ISDIR(st.st_mode) ? FileType::kDirectory
                                     : FileType::kOther;
  info->size = static_cast<uint64_t>(st.st_size);
  info->linked = !S_ISREG(st.st_mode) || st.st_nlink > 0;
}

std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

mode_t current_umask() {
  // umask can only be read by setting it; set it straight back. Called once per conversion.
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

bool fd_info(int fd, FileInfo* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  fill(st, info);
  return true;
}

class PosixReadFile final : public ReadFile {
 public:
  PosixReadFile(int fd, std::string path) : ReadFile(std::move(path)), fd_(fd) {}
  ~PosixReadFile() override { ::close(fd_); }  // read-only: nothing to lose on close
  int64_t read_some(void* buf, size_t n) override { return ::read(fd_, buf, n); }
  int64_t read_at(void* buf, size_t n, uint64_t offset) override {
    return ::pread(fd_, buf, n, static_cast<off_t>(offset));
  }
  bool info(FileInfo* info) override { return fd_info(fd_, info); }
  void advise_sequential() override { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }
  void advise_will_need(uint64_t offset, uint64_t length) override {
    ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
  }
  // preadv2's no-wait read of one byte tells whether it is cached.
  bool byte_cached(uint64_t offset) override {
    char byte;
    struct iovec v = {&byte, 1};
    return ::preadv2(fd_, &v, 1, static_cast<off_t>(offset), RWF_NOWAIT) == 1;
  }

 private:
  const int fd_;
};

class PosixWriteFile final : public WriteFile {
 public:
  PosixWriteFile(int fd, std::string path) : WriteFile(std::move(path)), fd_(fd) {}
  ~PosixWriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int64_t write_some(const void* buf, size_t n) override { return ::write(fd_, buf, n); }
  bool truncate(uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
  bool info(FileInfo* info) override { return fd_info(fd_, info); }
  bool close() override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// `path` opened for writing, created if missing, with the extra `flags`; nullptr on failure.
std::unique_ptr<WriteFile> open_write(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  return fd < 0 ? nullptr : std::make_unique<PosixWriteFile>(fd, path);
}

class PosixEnv final : public Env {
 public:
  std::unique_ptr<ReadFile> open_read(const std::string& path) override {
    // O_NONBLOCK, lest a FIFO or device input hang the open or a header test; files read the same.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd < 0 ? nullptr : std::make_unique<PosixReadFile>(fd, path);
  }
  std::unique_ptr<WriteFile> create_truncate(const std::string& path, bool* created) override {
    if (created) {
      std::unique_ptr<WriteFile> file = open_write(path, O_EXCL, 0666);
      *created = file != nullptr;
      if (file || errno != EEXIST) return file;
    }
    return open_write(path, O_TRUNC, 0666);
  }
  std::unique_ptr<WriteFile> create_unique(const std::string& prefix, const std::string& suffix,
                                           std::string* path) override {
    std::string tmpl = prefix + "XXXXXX" + suffix;
    int fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return nullptr;
    // mkstemp makes the file 0600; the finished output gets the mode of any new file of the user.
    ::fchmod(fd, 0666 & ~current_umask());
    *path = tmpl;
    return std::make_unique<PosixWriteFile>(fd, tmpl);
  }
  bool path_info(const std::string& path, FileInfo* info) override {
    return platform::path_info(path, info);
  }
  bool rename_over(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool remove_file(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  std::thread start_thread(std::function<void()> body) override {
    return std::thread(std::move(body));
  }
};

}  // namespace

Env& Env::system() {
  static PosixEnv* env = new PosixEnv;
  return *env;
}

std::unique_ptr<WriteFile> open_append(const std::string& path) {
  // The group may append where the umask lets it (examiners share a folder); others never may.
  return open_write(path, O_APPEND, 0664);
}

WriteFile& standard_output() {
  static PosixWriteFile* file = new PosixWriteFile(1, "standard output");  // never closed
  return *file;
}

WriteFile& standard_error() {
  static PosixWriteFile* file = new PosixWriteFile(2, "standard error");  // never closed
  return *file;
}

bool path_info(const std::string& path, FileInfo* info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  fill(st, info);
  return true;
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool may_write(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool may_replace_by_rename(const std::string& target) {
  // The folder must take new files; in a sticky one only its owner or the target's may replace.
  std::string dir = folder_of(target);
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat d, f;
  if (::stat(dir.c_str(), &d) != 0) return false;
  if (!(d.st_mode & S_ISVTX) || ::stat(target.c_str(), &f) != 0) return true;
  uid_t me = ::geteuid();
  return me == 0 || f.st_uid == me || d.st_uid == me;
}

bool on_read_only_storage(const std::string& path) {
  struct statvfs fs;
  return ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

size_t name_max(const std::string& folder) {
  long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 255;
}

}  // namespace quorvane::platform
