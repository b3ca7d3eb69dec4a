// Program entry: the run log first, then the window (no arguments) or the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "util/cancel.h"
#include "gui/run_gui.h"
#include "report/run_log.h"

namespace {

void on_stop_signal(int sig) { quorvane::request_cancel(sig); }

// SIGINT and SIGTERM ask the running conversion to stop at its next row; a second signal of
// the same kind takes the default action (the handler resets itself). SIGHUP (the terminal of
// a long run went away) stops it the same way, so a half-written JSON document is removed
// rather than left beside the output; a run started under nohup keeps ignoring it.
void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction hup {};
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &sa, nullptr);
  }
}

// A program started with standard input, output or error closed would hand those numbers to
// the first files it opens: the log file as descriptor 1 would receive the console's copy of
// every entry, an output list as descriptor 2 the notices meant for standard error. They are
// held by /dev/null instead.
void occupy_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  occupy_standard_descriptors();
  // Standard output may be a pipe into a tool that stops reading early. Writing to it then
  // fails with EPIPE, which the run log reports once on standard error and survives; the
  // default SIGPIPE would end the conversion half-way instead.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    quorvane::setup_logger();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorvane: cannot set up the run log: %s\n", e.what());
    return 1;
  }
  if (argc <= 1) return quorvane::run_gui(argc, argv);

  install_stop_handlers();
  std::vector<std::string> args(argv, argv + argc);
  int rc = quorvane::main(args);
  int sig = quorvane::cancel_signal();
  if (rc == quorvane::EXIT_CONVERSION_FAILED && sig > 0) return 128 + sig;
  return rc;
}
