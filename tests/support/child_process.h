// A child process for end-to-end tests: the built program run with its standard output and
// error captured, watched, signalled, and given a deadline so no run can hang the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvane::testing {

// A running program with its standard output and error captured and no standard input.
class Child {
 public:
  enum class Stdout {
    kCaptured,    // read by the test
    kBrokenPipe,  // a pipe whose reader has gone: every write fails (EPIPE, or SIGPIPE)
    kClosed,      // no descriptor 1 at all (a daemon or cron job that closed it)
  };
  // `env_extra`: "NAME=value" entries added to (or replacing in) the inherited environment.
  // `stdout_room` (captured output only): when not 0, standard output is a pipe that takes
  // only that many bytes (at most a page) before a write of the child waits until the test
  // reads, so a test can hold the child at a log entry of its choice: a log entry that does
  // not fit whole waits whole. The rest of the page is filled before the child starts and is
  // not part of its output.
  Child(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
        Stdout stdout_mode = Stdout::kCaptured, const std::vector<std::string>& env_extra = {},
        size_t stdout_room = 0);
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads the child's output until standard output holds `text`; false when the child ends or
  // `within` passes first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds within);
  void signal(int sig);
  // Stops the child (SIGSTOP) and waits until it is stopped; false when it ended first.
  bool freeze();
  // Bytes the child has read with read() and the like so far (rchar of /proc/PID/io).
  uint64_t bytes_read() const;
  // Waits up to `within` for the child to end, collecting its output. If it is still running
  // then, it is killed, `ended` is false and the exit code tells the kill.
  RunResult finish(std::chrono::milliseconds within, bool* ended);
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }

 private:
  // Reads what is ready, waiting up to `ms`; false once both pipes are closed.
  bool pump(int ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  size_t filler_ = 0;  // bytes of the test's own still to be read from standard output
  std::string out_;
  std::string err_;
};

}  // namespace quorvane::testing
