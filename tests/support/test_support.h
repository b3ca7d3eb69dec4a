// Helpers shared by the tests: scratch folders, running the built executable, small SQLite
// databases and whole-file reads.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
#if defined(_WIN32)
  static constexpr const char* kSeparator = "\\";
#else
  static constexpr const char* kSeparator = "/";
#endif
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` in the folder, joined with the system's separator, as the program writes paths.
  std::string file(const std::string& name) const { return path_ + kSeparator + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // 128 + n when killed by signal n
  std::string out;     // standard output
  std::string err;     // standard error
};

// Path of the built quorvane executable, or of the program QUORVANE_TEST_EXE names (the
// Windows build runs the end-to-end tests through a script that starts quorvane.exe in wine).
std::string quorvane_exe();

// Copies the program under test to `dest` (a file path); for the Windows build, its start
// script and the quorvane.exe beside it, which the script starts.
void copy_quorvane(const std::string& dest);

// Whether the program under test is the Windows executable (QUORVANE_TEST_WINDOWS=1, or the
// tests themselves built for Windows). Its text files and console end lines in CR LF:
// read_file() and a finished child's output turn every CR LF into LF there, so one
// expectation serves both builds; read_bytes() shows the file as written.
bool testing_windows_build();
// `path` (absolute, POSIX) as the Windows executable prints it once made absolute: the wine
// drive that maps "/" (Z:) and backslashes. Unchanged on Linux.
std::string shown_path(const std::string& path);
// `s` with every CR LF as LF where the program under test is the Windows build.
std::string unix_lines(std::string s);
// Whether these tests run under wine rather than on Windows itself (the Windows build's unit
// tests on Linux), for the few cases where wine does not behave as Windows does.
bool running_under_wine();
// Why cases that run the program under an address-space limit (prlimit --as) cannot run here;
// empty where they can.
std::string no_address_space_limit();
// Skips the current test where the program under test is the Windows build, with the reason.
#define SKIP_ON_WINDOWS_BUILD(reason)                                         \
  do {                                                                        \
    if (::quorvane::testing::testing_windows_build()) GTEST_SKIP() << reason; \
  } while (0)

// Runs `exe` with `args` in `cwd` (empty: this process's folder), no standard input, and waits.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& cwd = "", const std::vector<std::string>& env_extra = {});

// Runs quorvane with `args`.
RunResult run_quorvane(const std::vector<std::string>& args, const std::string& cwd = "");

// Creates an SQLite database at `path` by running `sql` (several statements).
void make_database(const std::string& path, const std::string& sql);

// The minimal and full release schemas, as NIST ships them.
std::string minimal_schema_sql();
std::string full_schema_sql();

// Sets the variable `name` of this process's environment to `value`, or removes it (nullptr).
void set_environment(const std::string& name, const char* value);

std::string read_file(const std::string& path);
std::string read_bytes(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The log entries' messages (the text after "| LEVEL | "), in order, from console output.
// Continuation lines of a multi-line entry are appended to it with "\n".
std::vector<std::string> log_messages(const std::string& console);
// The level names of those entries.
std::vector<std::string> log_levels(const std::string& console);

// Files in `dir` (names only, sorted).
std::vector<std::string> list_dir(const std::string& dir);

}  // namespace quorvane::testing
