// Files on POSIX systems.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

namespace quorvane::platform {

namespace {

FileType type_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileType::kRegular;
  if (S_ISDIR(st.st_mode)) return FileType::kDirectory;
  return FileType::kOther;
}

void fill(const struct stat& st, FileInfo* info) {
  info->type = type_of(st);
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

}  // namespace

int open_read(const std::string& path) {
  // O_NONBLOCK: a FIFO or device given as input must not hang the open or a header test; a
  // regular file reads the same with it.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int create_truncate(const std::string& path, bool* created) {
  if (created) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    *created = fd >= 0;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int open_append(const std::string& path) {
  // The group may append where the user's umask lets it write (examiners sharing a group and
  // a folder); other users never may.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
}

int create_unique(const std::string& prefix, const std::string& suffix, std::string* path) {
  std::string tmpl = prefix + "XXXXXX" + suffix;
  int fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return -1;
  // mkstemp makes the file private (0600); the finished output gets the mode any new file of
  // the user gets.
  ::fchmod(fd, 0666 & ~current_umask());
  *path = tmpl;
  return fd;
}

int close_file(int fd) { return ::close(fd); }

int64_t read_some(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }

int64_t read_at(int fd, void* buf, size_t n, uint64_t offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

int64_t write_some(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }

bool truncate_file(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool file_info(int fd, FileInfo* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  fill(st, info);
  return true;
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

bool rename_over(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool may_write(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool may_replace_by_rename(const std::string& target) {
  // The folder takes new files, and in a sticky folder (one shared by several users) only the
  // owner of the target or of the folder may replace it.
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
