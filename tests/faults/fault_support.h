// Tools of the fault tests: a child process that can be watched, signalled and given a
// deadline (so no fault can hang the suite), small file systems mounted for one test, and the
// checks every failed conversion must pass.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace quorvane::testing {

// Long enough for any conversion of the suite on a loaded machine; a child still running
// after it is taken to hang.
inline constexpr std::chrono::seconds kHangGuard{30};

struct BoundedRun {
  RunResult r;
  bool ended = false;  // false: still running after the hang guard, then killed
};

// Runs `exe` (the built quorvane by default) to its end, or kills it at `within`.
BoundedRun run_bounded(const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds within = kHangGuard,
                       const std::string& exe = quorvane_exe());

// A tmpfs of a given size mounted on an existing folder for the life of the object. Mounting
// needs root (CAP_SYS_ADMIN); ok() is false when it was refused, and tests then skip.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, const std::string& size);  // size like "256k"
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Makes the mount read-only: true on success.
  bool remount_read_only();

 private:
  std::string dir_;
  std::string size_;
  bool mounted_ = false;
  std::string error_;
};

// Permission cases. Root ignores permission bits, so where the tests run as root (as CI does)
// these run the program as the unprivileged user 65534 (setpriv), on files and folders set up
// with real permission bits; run as another user, they run the program directly as that user.
bool running_as_root();
inline constexpr unsigned kUnprivilegedId = 65534;
// Makes `path` belong to the user the program runs as (chown where this is root).
void give_to_runner(const std::string& path);
// The scratch folder made reachable by that user (mode 0755) and a copy of the executable in
// its folder "bin", which the user may write: the run log goes beside the executable.
std::string install_for_runner(const TempDir& dir);
// Runs `exe` (made by install_for_runner) as that user, to its end or killed at `within`.
BoundedRun run_as_runner(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& cwd, std::chrono::milliseconds within = kHangGuard);
// The command line that starts `exe` with `args` as that user: {program, arguments...}.
std::vector<std::string> runner_command(const std::string& exe,
                                        const std::vector<std::string>& args);

// Fills the file system holding `dir` with a filler file until writing fails.
void fill_file_system(const std::string& dir);

// The temporary JSON files ("." name ".part") left in `dir`.
std::vector<std::string> temp_files(const std::string& dir);

// The checks every failed conversion must pass: the process ended by itself with exit code 1,
// it logged "Unexpected error: {message}" and the failure details, no temporary JSON file is
// left in `folder`, and a JSON `output` holds no partial document (absent or empty).
void expect_failed_cleanly(const BoundedRun& run, const std::string& message,
                           const std::string& folder, const std::string& output, bool json);

// Checks that a run whose text list at `file` was cut short logged, once and as a warning,
// "{word}: {shown} holds a partial list of {n} hashes" ("Stopped" or "Failed"), where `shown`
// is the output as the run was given it and n the lines the file holds.
void expect_partial_list_logged(const RunResult& r, const std::string& word,
                                const std::string& shown, const std::string& file);

// The "Unexpected error: " entry of a run, or "" when there is none.
std::string unexpected_error(const RunResult& r);

// Text list the sqlite3 C API gives for `sql` over the database at `db` (column 0, opened
// read-only and immutable, so a read-only WAL copy is read too): the reference output.
std::string reference_list(const std::string& db, const std::string& sql);

}  // namespace quorvane::testing
