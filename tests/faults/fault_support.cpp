// Watched child processes, test mounts and the shared failure checks.
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::string& cwd, Stdout stdout_mode) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (stdout_mode == Stdout::kBrokenPipe) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (devnull != 0) close(devnull);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (stdout_mode == Stdout::kClosed) close(1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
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
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Child::pump(int ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int n = poll(fds, 2, ms);
  if (n <= 0) return true;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got <= 0) {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    } else {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds within) {
  auto deadline = Clock::now() + within;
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
  if (pid_ > 0) kill(pid_, sig);
}

bool Child::freeze() {
  signal(SIGSTOP);
  std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
  for (int i = 0; i < 1000; ++i) {
    std::string stat;
    try {
      stat = read_file(stat_path);
    } catch (const std::exception&) {
      return false;
    }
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
    if (!pump(50)) usleep(20000);
  }
  pid_ = -1;
  while (pump(0)) {
  }
  r.exit_code = exit_code_of(status);
  r.out = out_;
  r.err = err_;
  return r;
}

BoundedRun run_bounded(const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds within, const std::string& exe) {
  Child child(exe, args, cwd);
  BoundedRun b;
  b.r = child.finish(within, &b.ended);
  return b;
}

TmpfsMount::TmpfsMount(const std::string& dir, const std::string& size)
    : dir_(dir), size_(size) {
  std::string opts = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::remount_read_only() {
  std::string opts = "size=" + size_;
  return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs",
                             MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
}

void fill_file_system(const std::string& dir) {
  std::string path = dir + "/filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir)) {
    if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0) {
      found.push_back(name);
    }
  }
  return found;
}

std::string unexpected_error(const RunResult& r) {
  for (const std::string& m : log_messages(r.out)) {
    if (m.rfind("Unexpected error: ", 0) == 0) return m.substr(18);
  }
  return "";
}

void expect_failed_cleanly(const BoundedRun& run, const std::string& message,
                           const std::string& folder, const std::string& output, bool json) {
  ASSERT_TRUE(run.ended) << "still running after the hang guard\n" << run.r.out;
  EXPECT_EQ(run.r.exit_code, 1) << run.r.out << run.r.err;
  EXPECT_EQ(unexpected_error(run.r), message) << run.r.out;
  std::vector<std::string> msgs = log_messages(run.r.out);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().rfind("Unexpected error details\n", 0), 0u) << msgs.back();
  for (const std::string& m : msgs) {
    EXPECT_EQ(m.rfind("Summary: ", 0), std::string::npos) << "a failed run logged a summary";
  }
  EXPECT_EQ(temp_files(folder), std::vector<std::string>{}) << folder;
  if (json && file_exists(output)) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(output, ec), 0u) << "partial JSON at " << output;
  }
}

std::string reference_list(const std::string& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::string uri = "file:" + db + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(conn);
    throw std::runtime_error("cannot open " + db);
  }
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      if (t) out.append(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 0));
      out += '\n';
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return out;
}

}  // namespace quorvane::testing
