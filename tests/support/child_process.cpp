// Child processes of the end-to-end tests.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace quorvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A normal exit gives the program's own code; a death by signal gives 128 plus its number, so
// SIGKILL (9) reads as 137. The waitpid calls here do not ask for stopped children, so a status
// that is not an exit is a signal death.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::string& cwd, Stdout stdout_mode, const std::vector<std::string>& env_extra,
             size_t stdout_room) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original descriptors out of every program started. A stray write end
  // would hold a pipe open, and pump() would never see its end of file.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (stdout_room > 0) {
    // A pipe of one page: a write joins the page's last data only where it fits whole, else it
    // waits until the page has been read out.
    const long page = sysconf(_SC_PAGESIZE);
    if (stdout_mode != Stdout::kCaptured || stdout_room > static_cast<size_t>(page) ||
        fcntl(out_pipe[1], F_SETPIPE_SZ, static_cast<int>(page)) != page) {
      throw std::runtime_error("cannot make a pipe of one page");
    }
    // With a 4096-byte page and a room of 100, the filler is 3996 bytes; pump() later drops that
    // many from the front of standard output.
    filler_ = static_cast<size_t>(page) - stdout_room;
    std::string filler(filler_, '#');
    // Done before the fork, so the filler lies ahead of anything the child writes. It is shorter
    // than the page, so this write cannot block.
    if (!filler.empty() && write(out_pipe[1], filler.data(), filler.size()) !=
                               static_cast<ssize_t>(filler.size())) {
      throw std::runtime_error("cannot fill the pipe");
    }
  }
  if (stdout_mode == Stdout::kBrokenPipe) {
    // Closed before the fork, so neither process holds a read end. The -1 ends up in out_fd_,
    // which pump() takes as already closed.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // When this process had no descriptor 0, open() itself returned 0, and closing it would take
    // the child's standard input away.
    if (devnull != 0) close(devnull);
    // The copies made by dup2 do not carry the close-on-exec flag, so they survive execv while the
    // originals close.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (stdout_mode == Stdout::kClosed) close(1);
    // _exit skips the exit handlers and buffered output inherited from the test runner. A relative
    // `exe` is looked up from `cwd`, since execv comes after this.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer, not a copy; the strings live in the child's own memory until
    // execv.
    for (const std::string& kv : env_extra) putenv(const_cast<char*>(kv.c_str()));
    // The test runner may ignore or block signals; the program must start as a shell starts it.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // The parent must give up its write ends, or end of file would not come when the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Child::~Child() {
  // finish() sets pid_ to -1 after reaping, so a pid the system has since reused is not killed.
  // SIGKILL also ends a child stopped by freeze().
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Child::pump(int ms) {
  // poll skips negative descriptors, so a pipe already closed can keep its place in the array.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int n = poll(fds, 2, ms);
  if (n <= 0) return true;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // A closed writer may show as POLLHUP without POLLIN; the read then returns 0 and the pipe is
    // closed below.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got <= 0) {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    } else {
      size_t skip = 0;
      if (i == 0) {
        // The filler may take several reads: with 3996 bytes left, a read of 1000 is dropped whole
        // and leaves 2996.
        skip = std::min(filler_, static_cast<size_t>(got));
        filler_ -= skip;
      }
      (i == 0 ? out_ : err_).append(buf + skip, static_cast<size_t>(got) - skip);
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds within) {
  auto deadline = Clock::now() + within;
  // The whole output so far is searched, so text that came earlier or was split between two reads
  // is found.
  while (out_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!pump(static_cast<int>(std::min<long>(left.count(), 100)))) {
      return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

void Child::signal(int sig) {
  // The check matters after finish(): kill with pid -1 would signal every process this user may
  // signal.
  if (pid_ > 0) kill(pid_, sig);
}

bool Child::freeze() {
  signal(SIGSTOP);
  std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
  // SIGSTOP takes effect asynchronously, so the state is polled, up to 1000 times a millisecond
  // apart.
  for (int i = 0; i < 1000; ++i) {
    std::string stat;
    try {
      stat = read_file(stat_path);
    } catch (const std::exception&) {
      return false;
    }
    // The program's name stands in parentheses and may itself hold spaces or ')', so the last ')'
    // is the one that ends it. In "12 (a) b) T" the state is two characters after it.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    char state = stat[paren + 2];
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == 'X') return false;
    usleep(1000);
  }
  return false;
}

uint64_t Child::bytes_read() const {
  std::string io = read_file("/proc/" + std::to_string(pid_) + "/io");
  size_t at = io.find("rchar: ");
  // "rchar: " is 7 characters long, and stoull stops at the line's end.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

RunResult Child::finish(std::chrono::milliseconds within, bool* ended) {
  auto deadline = Clock::now() + within;
  RunResult r;
  int status = 0;
  *ended = false;
  for (;;) {
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      *ended = true;
      break;
    }
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Reading while waiting keeps the child from blocking on a full pipe. With both pipes closed
    // pump() returns at once, and the sleep keeps the loop from spinning.
    if (!pump(50)) usleep(20000);
  }
  pid_ = -1;
  // Output written just before the exit may still be in the pipes, so they are read until both
  // reach end of file.
  while (pump(0)) {
  }
  r.exit_code = exit_code_of(status);
  r.out = unix_lines(out_);
  r.err = unix_lines(err_);
  return r;
}

}  // namespace quorvane::testing
