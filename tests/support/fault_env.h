// An Env for tests that passes every call to another (the system's by default) and injects the
// faults a test asks for: the Nth read, write, rename, close or thread start failing, short
// reads and writes, a file that vanishes or shrinks while it is open. A fault applies to the
// files whose path contains its `path_part` (empty: every file), so a case can aim at the
// output and spare the input, or the other way round. Safe to use from several threads.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "report/mutex.h"

namespace quorvane::testing {

class FaultEnv final : public platform::Env {
 public:
  // What a fault counts. kRead: read_some and read_at; kClose: WriteFile::close, where
  // write-back errors surface; kThread: start_thread, which then throws std::system_error.
  enum class Op { kRead, kWrite, kRename, kClose, kThread };

  explicit FaultEnv(platform::Env& base = platform::Env::system()) : base_(base) {}

  // The `nth` call of `op` from now (1: the next one) fails with errno `error`, once.
  void fail(Op op, int nth, int error = EIO, const std::string& path_part = "");
  // Every call of `op` from the `nth` on fails with `error`: a disk that stays full.
  void fail_from(Op op, int nth, int error = EIO, const std::string& path_part = "");
  // Reads (kRead) or writes (kWrite) return at most `max_bytes`.
  void limit(Op op, size_t max_bytes, const std::string& path_part = "");
  // From the read or write after the first `after` of a matching file on, it is gone: an open
  // file's info says it is unlinked, path_info and open_read fail with ENOENT. Reads and
  // writes of an open file go on.
  void vanish(const std::string& path_part, int after);
  // From the read or write after the first `after` of a matching file on, it holds only its
  // first `size` bytes: reads past them return 0 (a read across them is cut there) and info
  // reports the smaller size.
  void shrink(const std::string& path_part, uint64_t size, int after);

  // Calls of `op` seen so far, on any file.
  int calls(Op op);

  std::unique_ptr<platform::ReadFile> open_read(const std::string& path) override;
  std::unique_ptr<platform::WriteFile> create_truncate(const std::string& path,
                                                       bool* created) override;
  std::unique_ptr<platform::WriteFile> create_unique(const std::string& prefix,
                                                     const std::string& suffix,
                                                     std::string* path) override;
  bool path_info(const std::string& path, platform::FileInfo* info) override;
  bool rename_over(const std::string& from, const std::string& to) override;
  bool remove_file(const std::string& path) override;
  std::thread start_thread(std::function<void()> body) override;

  // For the file objects of this Env. enter() counts a call of `op` on `path`: 0 to go on, else the errno it fails with. `*max_bytes`
  // (when given) is cut to the size limit of the call.
  int enter(Op op, const std::string& path, size_t* max_bytes = nullptr);
  // changes(): what has become of the file at `path`: gone, and the size it was cut to (UINT64_MAX:
  // not cut).
  void changes(const std::string& path, bool* gone, uint64_t* size);

 private:
  struct Fault {
    Op op;
    std::string path_part;
    int nth;            // the first call that fails, counted from when the fault was set
    bool sticky;        // every call from the nth on fails
    int error;          // errno of the failure; 0 for a limit
    size_t max_bytes;   // for a limit
    int seen = 0;       // matching calls counted so far
  };
  struct Change {
    std::string path_part;
    int after;  // reads and writes before the change
    bool vanish;
    uint64_t size;
    int seen = 0;
  };
  static bool matches(const std::string& path, const std::string& part) {
    return part.empty() || path.find(part) != std::string::npos;
  }

  platform::Env& base_;
  Mutex mu_;
  std::vector<Fault> faults_ ABSL_GUARDED_BY(mu_);
  std::vector<Change> changes_ ABSL_GUARDED_BY(mu_);
  int calls_[5] ABSL_GUARDED_BY(mu_) = {};
};

}  // namespace quorvane::testing
