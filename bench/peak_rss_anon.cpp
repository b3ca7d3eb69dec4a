// peak_rss_anon: runs a command and reports the highest anonymous resident memory (RssAnon in
// /proc/PID/status) seen while it ran, sampled every few milliseconds.
//
//   peak_rss_anon [--interval-ms N] [--stdout FILE] [--report FILE] -- COMMAND [ARG...]
//
// RssAnon rather than VmHWM (what getrusage and /usr/bin/time report): the database export maps
// the release database into memory, and those file-backed pages count in the resident set but
// are not memory the program holds. The report is one line,
//   peak_rss_anon_kib=N samples=N wall_s=S exit=N
// written to FILE or to standard error. The exit code is the command's (128+n if killed by n).
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: peak_rss_anon [--interval-ms N] [--stdout FILE] [--report FILE] -- "
               "COMMAND [ARG...]\n");
  std::exit(2);
}

// RssAnon of the process whose status file is open on `fd`, in KiB; -1 once it is gone.
long read_rss_anon_kib(int fd) {
  char buf[4096];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* p = std::strstr(buf, "\nRssAnon:");
  if (!p) return -1;  // a zombie has no memory lines
  return std::strtol(p + 9, nullptr, 10);
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int interval_ms = 50;
  const char* stdout_path = nullptr;
  const char* report_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage();
    if (a == "--interval-ms") {
      interval_ms = std::atoi(argv[++i]);
      if (interval_ms <= 0) usage();
    } else if (a == "--stdout") {
      stdout_path = argv[++i];
    } else if (a == "--report") {
      report_path = argv[++i];
    } else {
      usage();
    }
  }
  if (i >= argc) usage();

  double start = now_seconds();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("peak_rss_anon: fork");
    return 1;
  }
  if (pid == 0) {
    if (stdout_path) {
      int fd = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) _exit(127);
      ::close(fd);
    }
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "peak_rss_anon: cannot run %s: %s\n", argv[i], std::strerror(errno));
    _exit(127);
  }

  std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  int status_fd = ::open(status_path.c_str(), O_RDONLY | O_CLOEXEC);
  // A pidfd becomes readable when the child ends, so the wait needs no polling delay.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  long peak = 0, samples = 0;
  int wstatus = 0;
  for (;;) {
    long kib = status_fd >= 0 ? read_rss_anon_kib(status_fd) : -1;
    if (kib >= 0) {
      ++samples;
      if (kib > peak) peak = kib;
    }
    pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      std::perror("peak_rss_anon: waitpid");
      return 1;
    }
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, interval_ms);
    } else {
      timespec ts = {interval_ms / 1000, static_cast<long>(interval_ms % 1000) * 1000000L};
      ::nanosleep(&ts, nullptr);
    }
  }
  double wall = now_seconds() - start;
  int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);

  FILE* report = report_path ? std::fopen(report_path, "w") : stderr;
  if (!report) {
    std::perror("peak_rss_anon: report");
    return 1;
  }
  std::fprintf(report, "peak_rss_anon_kib=%ld samples=%ld wall_s=%.3f exit=%d\n", peak, samples,
               wall, code);
  if (report != stderr) std::fclose(report);
  return code;
}
