// The fault-injecting Env: file objects that wrap the base Env's and ask the FaultEnv before
// every call.
#include "tests/support/fault_env.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quorvane::testing {

namespace {

using Op = FaultEnv::Op;

// Each read first goes through enter(), which counts it and may fail or shorten it, and is then
// cut at the size the file has shrunk to. The FaultEnv is held by reference and must outlive the
// file.
class FaultReadFile final : public platform::ReadFile {
 public:
  FaultReadFile(FaultEnv& env, std::unique_ptr<platform::ReadFile> base)
      : ReadFile(base->path()), env_(env), base_(std::move(base)) {}

  int64_t read_some(void* buf, size_t n) override {
    // A shrunk file's end is found by position: read_some keeps its own.
    if (int err = env_.enter(Op::kRead, path(), &n)) return fail(err);
    n = cut(n, pos_);
    // A read cut to nothing returns 0, which the caller takes as end of file, without asking the
    // base.
    int64_t got = n == 0 ? 0 : base_->read_some(buf, n);
    // Only bytes delivered move the position, so a short or failed read skips nothing.
    if (got > 0) pos_ += static_cast<uint64_t>(got);
    return got;
  }
  int64_t read_at(void* buf, size_t n, uint64_t offset) override {
    if (int err = env_.enter(Op::kRead, path(), &n)) return fail(err);
    n = cut(n, offset);
    return n == 0 ? 0 : base_->read_at(buf, n, offset);
  }
  bool info(platform::FileInfo* info) override {
    if (!base_->info(info)) return false;
    bool gone;
    uint64_t size;
    env_.changes(path(), &gone, &size);
    if (gone) info->linked = false;
    // Without a shrink `size` is UINT64_MAX, and the real size stands.
    info->size = std::min(info->size, size);
    return true;
  }
  void advise_sequential() override { base_->advise_sequential(); }
  void advise_will_need(uint64_t offset, uint64_t length) override {
    base_->advise_will_need(offset, length);
  }
  bool byte_cached(uint64_t offset) override { return base_->byte_cached(offset); }

 private:
  static int64_t fail(int err) {
    errno = err;
    return -1;
  }
  // `n` cut at the size the file shrank to.
  size_t cut(size_t n, uint64_t offset) {
    bool gone;
    uint64_t size;
    env_.changes(path(), &gone, &size);
    if (offset >= size) return 0;
    return static_cast<size_t>(std::min<uint64_t>(n, size - offset));
  }

  FaultEnv& env_;
  std::unique_ptr<platform::ReadFile> base_;
  uint64_t pos_ = 0;  // where read_some goes on
};

class FaultWriteFile final : public platform::WriteFile {
 public:
  FaultWriteFile(FaultEnv& env, std::unique_ptr<platform::WriteFile> base)
      : WriteFile(base->path()), env_(env), base_(std::move(base)) {}

  int64_t write_some(const void* buf, size_t n) override {
    // An injected failure writes nothing to the base file. A limit lowers `n` instead, so the
    // caller sees a short write and has to go on with the rest.
    if (int err = env_.enter(Op::kWrite, path(), &n)) {
      errno = err;
      return -1;
    }
    return base_->write_some(buf, n);
  }
  bool truncate(uint64_t size) override { return base_->truncate(size); }
  bool info(platform::FileInfo* info) override {
    if (!base_->info(info)) return false;
    bool gone;
    uint64_t size;
    env_.changes(path(), &gone, &size);
    // Only a vanish shows here; the size stays the real one, as a shrink acts on reads and on
    // path_info.
    if (gone) info->linked = false;
    return true;
  }
  bool close() override {
    // The descriptor is closed either way, as a failed close leaves it.
    bool closed = base_->close();
    if (int err = env_.enter(Op::kClose, path())) {
      errno = err;
      return false;
    }
    return closed;
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<platform::WriteFile> base_;
};

}  // namespace

void FaultEnv::fail(Op op, int nth, int error, const std::string& path_part) {
  MutexLock lock(mu_);
  // The fault's own count starts at 0, so `nth` is counted from here, however high calls_ already
  // stands.
  faults_.push_back({op, path_part, nth, false, error, 0});
}

void FaultEnv::fail_from(Op op, int nth, int error, const std::string& path_part) {
  MutexLock lock(mu_);
  faults_.push_back({op, path_part, nth, true, error, 0});
}

void FaultEnv::limit(Op op, size_t max_bytes, const std::string& path_part) {
  MutexLock lock(mu_);
  // Error 0 marks a limit; `nth` 1 and sticky make it hold from the next call on.
  faults_.push_back({op, path_part, 1, true, 0, max_bytes});
}

void FaultEnv::vanish(const std::string& path_part, int after) {
  MutexLock lock(mu_);
  changes_.push_back({path_part, after, true, UINT64_MAX});
}

void FaultEnv::shrink(const std::string& path_part, uint64_t size, int after) {
  MutexLock lock(mu_);
  changes_.push_back({path_part, after, false, size});
}

int FaultEnv::calls(Op op) {
  MutexLock lock(mu_);
  return calls_[static_cast<int>(op)];
}

// One lock covers both the counting and the verdict, so among calls from several threads exactly
// one is the nth.
int FaultEnv::enter(Op op, const std::string& path, size_t* max_bytes) {
  MutexLock lock(mu_);
  ++calls_[static_cast<int>(op)];
  // Only reads and writes bring a vanish or shrink nearer, and they do so even when a fault then
  // fails them.
  if (op == Op::kRead || op == Op::kWrite) {
    for (Change& c : changes_) {
      if (matches(path, c.path_part)) ++c.seen;
    }
  }
  int error = 0;
  // The loop goes on after an error is found, so every matching fault counts this call and its
  // `nth` does not depend on the other faults.
  for (Fault& f : faults_) {
    if (f.op != op || !matches(path, f.path_part)) continue;
    ++f.seen;
    // With `nth` 3, calls 1 and 2 pass and call 3 fails; call 4 passes again unless the fault is
    // sticky.
    if (f.seen < f.nth || (!f.sticky && f.seen > f.nth)) continue;
    if (f.error == 0) {
      // Where several limits match, the smallest wins; among failures the one set first gives the
      // errno.
      if (max_bytes) *max_bytes = std::min(*max_bytes, f.max_bytes);
    } else if (error == 0) {
      error = f.error;
    }
  }
  return error;
}

void FaultEnv::changes(const std::string& path, bool* gone, uint64_t* size) {
  MutexLock lock(mu_);
  *gone = false;
  *size = UINT64_MAX;
  for (const Change& c : changes_) {
    // With `after` 2 the first two calls leave the file as it was, and the third raises `seen` to
    // 3 and sees the change.
    if (!matches(path, c.path_part) || c.seen <= c.after) continue;
    if (c.vanish) {
      *gone = true;
    } else {
      *size = std::min(*size, c.size);
    }
  }
}

std::unique_ptr<platform::ReadFile> FaultEnv::open_read(const std::string& path) {
  bool gone;
  uint64_t size;
  changes(path, &gone, &size);
  // Checked before the base is asked, since the real file is still on disk. A shrunk file opens as
  // usual and is cut as it is read.
  if (gone) {
    errno = ENOENT;
    return nullptr;
  }
  std::unique_ptr<platform::ReadFile> file = base_.open_read(path);
  if (!file) return nullptr;
  return std::make_unique<FaultReadFile>(*this, std::move(file));
}

std::unique_ptr<platform::WriteFile> FaultEnv::create_truncate(const std::string& path,
                                                               bool* created) {
  // Creating a file is neither counted nor made to fail; faults apply to the later writes and the
  // close.
  std::unique_ptr<platform::WriteFile> file = base_.create_truncate(path, created);
  if (!file) return nullptr;
  return std::make_unique<FaultWriteFile>(*this, std::move(file));
}

std::unique_ptr<platform::WriteFile> FaultEnv::create_unique(const std::string& prefix,
                                                             const std::string& suffix,
                                                             std::string* path) {
  std::unique_ptr<platform::WriteFile> file = base_.create_unique(prefix, suffix, path);
  if (!file) return nullptr;
  return std::make_unique<FaultWriteFile>(*this, std::move(file));
}

bool FaultEnv::path_info(const std::string& path, platform::FileInfo* info) {
  bool gone;
  uint64_t size;
  changes(path, &gone, &size);
  if (gone) {
    errno = ENOENT;
    return false;
  }
  if (!base_.path_info(path, info)) return false;
  info->size = std::min(info->size, size);
  return true;
}

bool FaultEnv::rename_over(const std::string& from, const std::string& to) {
  // Faults are matched against the source path, not the target. A failure returns before the base
  // is called, so neither file is touched.
  if (int err = enter(Op::kRename, from)) {
    errno = err;
    return false;
  }
  return base_.rename_over(from, to);
}

bool FaultEnv::remove_file(const std::string& path) { return base_.remove_file(path); }

std::thread FaultEnv::start_thread(std::function<void()> body) {
  // With an empty path only faults with an empty `path_part` match, so one aimed at a file does
  // not stop a thread.
  if (int err = enter(Op::kThread, "")) {
    throw std::system_error(err, std::generic_category(), "thread refused by the test");
  }
  return base_.start_thread(std::move(body));
}

}  // namespace quorvane::testing
