// Failures with a message, the one way errors reach the front ends; the run log shows each kind.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// Base of every failure the engine raises itself. what() is the message alone.
class Failure : public std::runtime_error {
 public:
  Failure(const char* kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  const char* kind() const noexcept { return kind_; }

 private:
  const char* kind_;  // static text, e.g. "ValueError"
};

// A request value the engine cannot use (hash type, format, no hash view...).
struct InvalidValueError : Failure {
  explicit InvalidValueError(const std::string& m) : Failure("ValueError", m) {}
};

// The input (or a schema file's data sibling) is not there.
struct FileNotFoundError : Failure {
  explicit FileNotFoundError(const std::string& m) : Failure("FileNotFoundError", m) {}
};

// The engine cannot go on for a reason of its own (database open, refused request...).
struct RuntimeFailure : Failure {
  explicit RuntimeFailure(const std::string& m) : Failure("RuntimeError", m) {}
};

// A failure reported by the SQLite library after the database was opened; the message is SQLite's.
struct SqliteError : Failure {
  explicit SqliteError(const std::string& m) : Failure("sqlite3.Error", m) {}
};

// A failure of the file system (open, read, write, rename); the message names the errno text
// and the path, like "[Errno 28] No space left on device: '/mnt/out.txt'".
struct IoError : Failure {
  IoError(int err, const std::string& path);
  explicit IoError(const std::string& m) : Failure("OSError", m), err_(0) {}
  int error_number() const noexcept { return err_; }

 private:
  int err_;
};

// The conversion was asked to stop (window closed, SIGINT/SIGTERM) and stopped at a row boundary.
struct CancelledError : Failure {
  explicit CancelledError(const std::string& m) : Failure("Cancelled", m) {}
};

// Kind name of any exception: the Failure kind, or a readable name for standard exceptions.
std::string failure_kind(const std::exception& e);

}  // namespace quorvane
