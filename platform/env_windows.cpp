// The system's Env and the path queries of file.h on Windows: CRT descriptors over CreateFileW
// handles, for UTF-8 paths of any length, raw bytes (no CR LF, ^Z) and offset reads that share no
// file position.
#include "platform/env.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/text.h"
#include "platform/windows_error.h"

namespace quorvane::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

HANDLE open_handle(const std::string& path, DWORD access, DWORD disposition) {
  // Backup semantics open a folder too, so its type is told rather than guessed from a refusal.
  return CreateFileW(wide_path(path).c_str(), access, kShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool info_of(HANDLE h, FileInfo* info) {
  DWORD kind = GetFileType(h);
  if (kind != FILE_TYPE_DISK) {
    if (kind == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      set_errno_from_win32(GetLastError());
      return false;
    }
    *info = FileInfo{};
    return true;
  }
  FILE_STANDARD_INFO st;
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &st, sizeof st)) {
    set_errno_from_win32(GetLastError());
    return false;
  }
  info->type = st.Directory ? FileType::kDirectory : FileType::kRegular;
  info->size = static_cast<uint64_t>(st.EndOfFile.QuadPart);
  info->linked = !st.DeletePending;
  return true;
}

bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION* id) {
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, id) != 0;
  CloseHandle(h);
  return ok;
}

// The count of bytes asked of one system call: a DWORD, and no more than it can take.
DWORD clamp(size_t n) { return static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n); }

class WindowsReadFile final : public ReadFile {
 public:
  WindowsReadFile(int fd, std::string path) : ReadFile(std::move(path)), fd_(fd) {}
  ~WindowsReadFile() override { _close(fd_); }  // read-only: nothing to lose on close
  int64_t read_some(void* buf, size_t n) override {
    DWORD got = 0;
    if (::ReadFile(handle_of(fd_), buf, clamp(n), &got, nullptr)) return got;
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    set_errno_from_win32(e);
    return -1;
  }
  int64_t read_at(void* buf, size_t n, uint64_t offset) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (::ReadFile(handle_of(fd_), buf, clamp(n), &got, &at)) return got;
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) return 0;
    set_errno_from_win32(e);
    return -1;
  }
  bool info(FileInfo* info) override { return info_of(handle_of(fd_), info); }
  // No read hints to give: the cache manager reads ahead on its own.
  void advise_sequential() override {}
  void advise_will_need(uint64_t, uint64_t) override {}
  bool byte_cached(uint64_t) override { return true; }

 private:
  const int fd_;
};

class WindowsWriteFile final : public WriteFile {
 public:
  WindowsWriteFile(int fd, std::string path) : WriteFile(std::move(path)), fd_(fd) {}
  ~WindowsWriteFile() override {
    if (fd_ >= 0) _close(fd_);
  }
  int64_t write_some(const void* buf, size_t n) override {
    DWORD put = 0;
    if (::WriteFile(handle_of(fd_), buf, clamp(n), &put, nullptr)) return put;
    set_errno_from_win32(GetLastError());
    return -1;
  }
  bool truncate(uint64_t size) override {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle_of(fd_), FileEndOfFileInfo, &end, sizeof end)) {
      return true;
    }
    set_errno_from_win32(GetLastError());
    return false;
  }
  bool info(FileInfo* info) override { return info_of(handle_of(fd_), info); }
  bool close() override {
    int fd = fd_;
    fd_ = -1;
    return _close(fd) == 0;
  }

 private:
  int fd_;
};

// A file object for `h`, or nullptr (and `h` closed) with errno set.
template <class File>
std::unique_ptr<File> adopt(HANDLE h, int flags, const std::string& path) {
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_win32(GetLastError());
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return nullptr;
  }
  return std::make_unique<File>(fd, path);
}

// `file` unless it names a folder, which cannot be written: then nullptr with EISDIR.
std::unique_ptr<WindowsWriteFile> refuse_folder(std::unique_ptr<WindowsWriteFile> file) {
  FileInfo info;
  if (!file || !file->info(&info) || info.type != FileType::kDirectory) return file;
  errno = EISDIR;
  return nullptr;
}

class WindowsEnv final : public Env {
 public:
  std::unique_ptr<ReadFile> open_read(const std::string& path) override {
    return adopt<WindowsReadFile>(open_handle(path, GENERIC_READ, OPEN_EXISTING), _O_RDONLY, path);
  }
  std::unique_ptr<WriteFile> create_truncate(const std::string& path, bool* created) override {
    // Emptied rather than created anew, as on POSIX: the file keeps its identity and attributes.
    HANDLE h = open_handle(path, GENERIC_WRITE, OPEN_ALWAYS);
    bool existed = h != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS;
    std::unique_ptr<WindowsWriteFile> file =
        refuse_folder(adopt<WindowsWriteFile>(h, _O_WRONLY, path));
    if (file && GetFileType(h) == FILE_TYPE_DISK && !file->truncate(0)) {
      int err = errno;
      file.reset();
      errno = err;
      return nullptr;
    }
    if (file && created) *created = !existed;
    return file;
  }
  std::unique_ptr<WriteFile> create_unique(const std::string& prefix, const std::string& suffix,
                                           std::string* path) override {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
      name += suffix;
      HANDLE h = open_handle(name, GENERIC_WRITE, CREATE_NEW);
      if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
      std::unique_ptr<WriteFile> file = adopt<WindowsWriteFile>(h, _O_WRONLY, name);
      if (file) *path = name;
      return file;
    }
    errno = EEXIST;
    return nullptr;
  }
  bool path_info(const std::string& path, FileInfo* info) override {
    return platform::path_info(path, info);
  }
  bool rename_over(const std::string& from, const std::string& to) override {
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    set_errno_from_win32(GetLastError());
    return false;
  }
  bool remove_file(const std::string& path) override {
    if (DeleteFileW(wide_path(path).c_str())) return true;
    set_errno_from_win32(GetLastError());
    return false;
  }
  std::thread start_thread(std::function<void()> body) override {
    return std::thread(std::move(body));
  }
};

}  // namespace

Env& Env::system() {
  static WindowsEnv* env = new WindowsEnv;
  return *env;
}

std::unique_ptr<WriteFile> open_append(const std::string& path) {
  // Append access only: every write goes to the end, as with O_APPEND.
  return refuse_folder(adopt<WindowsWriteFile>(
      open_handle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS), _O_WRONLY | _O_APPEND, path));
}

// The descriptors, not handles taken now: prepare_standard_streams() may swap in the null device.
WriteFile& standard_output() {
  static WindowsWriteFile* file = new WindowsWriteFile(1, "standard output");  // never closed
  return *file;
}

WriteFile& standard_error() {
  static WindowsWriteFile* file = new WindowsWriteFile(2, "standard error");  // never closed
  return *file;
}

bool path_info(const std::string& path, FileInfo* info) {
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_win32(GetLastError());
    return false;
  }
  bool ok = info_of(h, info);
  CloseHandle(h);
  return ok;
}

bool is_symlink(const std::string& path) {
  DWORD a = GetFileAttributesW(wide_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity(a, &ia) || !identity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool may_write(const std::string& path) {
  // Asked of the file itself: its read-only attribute, its access list and its volume.
  HANDLE h = open_handle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_win32(GetLastError());
    if (errno == EACCES && on_read_only_storage(path)) errno = EROFS;
    return false;
  }
  CloseHandle(h);
  return true;
}

bool may_replace_by_rename(const std::string&) {
  // Windows has no sticky folders; a folder that takes no new file refuses the temporary file,
  // and the document is then written in place.
  return true;
}

bool on_read_only_storage(const std::string& path) {
  std::wstring w = wide_path(path);
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(w.c_str(), volume, MAX_PATH + 1)) return false;
  DWORD flags = 0;
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return false;
  }
  return flags & FILE_READ_ONLY_VOLUME;
}

size_t name_max(const std::string&) { return 255; }

}  // namespace quorvane::platform
