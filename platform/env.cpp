// The system's Env: the file calls of file.h and read_hints.h on descriptors it owns.
#include "platform/env.h"

#include "platform/read_hints.h"

namespace quorvane::platform {

namespace {

// Owns the descriptor it is given: the base class forbids copying, so one object alone closes it.
class SystemReadFile final : public ReadFile {
 public:
  SystemReadFile(int fd, std::string path) : ReadFile(std::move(path)), fd_(fd) {}
  ~SystemReadFile() override { close_file(fd_); }  // read-only: nothing to lose on close
  // The `platform::` qualifier is needed: inside the class the plain name finds this member, which
  // hides the free function.
  int64_t read_some(void* buf, size_t n) override { return platform::read_some(fd_, buf, n); }
  int64_t read_at(void* buf, size_t n, uint64_t offset) override {
    return platform::read_at(fd_, buf, n, offset);
  }
  bool info(FileInfo* info) override { return file_info(fd_, info); }
  void advise_sequential() override { platform::advise_sequential(fd_); }
  void advise_will_need(uint64_t offset, uint64_t length) override {
    platform::advise_will_need(fd_, offset, length);
  }
  bool byte_cached(uint64_t offset) override { return platform::byte_cached(fd_, offset); }

 private:
  const int fd_;
};

class SystemWriteFile final : public WriteFile {
 public:
  SystemWriteFile(int fd, std::string path) : WriteFile(std::move(path)), fd_(fd) {}
  // After close() `fd_` is -1, so the descriptor is not closed a second time here.
  ~SystemWriteFile() override {
    if (fd_ >= 0) close_file(fd_);
  }
  int64_t write_some(const void* buf, size_t n) override {
    return platform::write_some(fd_, buf, n);
  }
  bool truncate(uint64_t size) override { return truncate_file(fd_, size); }
  bool info(FileInfo* info) override { return file_info(fd_, info); }
  bool close() override {
    int fd = fd_;
    // Cleared before the close and whatever its result: the system may give the same number to
    // another file at once, and a second close would hit that one.
    fd_ = -1;
    return close_file(fd) == 0;
  }

 private:
  int fd_;
};

class SystemEnv final : public Env {
 public:
  std::unique_ptr<ReadFile> open_read(const std::string& path) override {
    int fd = platform::open_read(path);
    if (fd < 0) return nullptr;
    return std::make_unique<SystemReadFile>(fd, path);
  }
  std::unique_ptr<WriteFile> create_truncate(const std::string& path, bool* created) override {
    int fd = platform::create_truncate(path, created);
    // Nothing runs between the failed call and this return, so errno still holds its reason;
    // OutputFile::create() reads it to retry on EINTR.
    if (fd < 0) return nullptr;
    return std::make_unique<SystemWriteFile>(fd, path);
  }
  std::unique_ptr<WriteFile> create_unique(const std::string& prefix, const std::string& suffix,
                                           std::string* path) override {
    int fd = platform::create_unique(prefix, suffix, path);
    if (fd < 0) return nullptr;
    // `*path` is read only after the call above has filled it in, so `path` must not be null. The
    // file then knows its generated name, which JsonMediaWriter::finish() renames from.
    return std::make_unique<SystemWriteFile>(fd, *path);
  }
  bool path_info(const std::string& path, FileInfo* info) override {
    return platform::path_info(path, info);
  }
  bool rename_over(const std::string& from, const std::string& to) override {
    return platform::rename_over(from, to);
  }
  bool remove_file(const std::string& path) override { return platform::remove_file(path); }
  // The caller must join or detach the returned thread, as destroying a joinable std::thread ends
  // the program.
  std::thread start_thread(std::function<void()> body) override {
    return std::thread(std::move(body));
  }
};

}  // namespace

Env& Env::system() {
  // Built once, on first use, even when several threads call together. Never deleted, so code
  // still running at exit can use it.
  static SystemEnv* env = new SystemEnv;
  return *env;
}

}  // namespace quorvane::platform
