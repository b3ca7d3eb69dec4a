// Run log sinks, entry format and the failure trace.
#include "report/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/text.h"
#include "report/failure.h"
#include "report/mutex.h"
#include "report/version.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::tm local_tm(std::chrono::system_clock::time_point when) {
  return platform::local_time(std::chrono::system_clock::to_time_t(when));
}

// Writes all of `text` to `file`; false with errno set on failure.
bool write_all(platform::WriteFile& file, std::string_view text) {
  while (!text.empty()) {
    int64_t n = file.write_some(text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The process's standard output, flushed after every write.
class StdoutDestination final : public TextDestination {
 public:
  bool write(std::string_view text) override {
    return write_all(platform::standard_output(), platform::host_lines(text));
  }
};

class RunLog {
 public:
  void install_file(std::unique_ptr<platform::WriteFile> file) {
    MutexLock lock(mu_);
    file_ = std::move(file);
    file_failed_ = false;
    console_failed_ = false;
    console_ = nullptr;
  }

  void write(Level level, std::string_view msg) {
    std::string line = format_entry(std::chrono::system_clock::now(), level, msg);
    MutexLock lock(mu_);
    if (file_) {
      if (!write_all(*file_, platform::host_lines(line))) {
        notice(file_failed_, "the log file", errno);
      } else {
        file_failed_ = false;
      }
    }
    TextDestination* dest = console_ ? console_ : &stdout_;
    if (!dest->write(line)) {
      notice(console_failed_, "the console", errno);
    } else {
      console_failed_ = false;
    }
  }

  void set_console(TextDestination* dest) {
    MutexLock lock(mu_);
    console_ = dest;
  }

  std::string path() {
    MutexLock lock(mu_);
    return file_ ? file_->path() : std::string();
  }

 private:
  // One notice per run of failures of a sink, so a full disk does not flood standard error
  // with a line every five seconds; the sink is tried again on every entry.
  static void notice(bool& failed, const char* sink, int err) {
    if (failed) return;
    failed = true;
    std::string text = fmt::format(
        "Quorvane: a log entry could not be written to {}: {} (the run goes on)\n", sink,
        err ? std::strerror(err) : "write failed");
    (void)!platform::standard_error().write_some(text.data(), text.size());
  }

  Mutex mu_;  // one entry at a time, in the same order in both sinks
  std::unique_ptr<platform::WriteFile> file_ ABSL_GUARDED_BY(mu_);
  TextDestination* console_ ABSL_GUARDED_BY(mu_) = nullptr;  // nullptr: stdout_
  StdoutDestination stdout_ ABSL_GUARDED_BY(mu_);
  bool file_failed_ ABSL_GUARDED_BY(mu_) = false;
  bool console_failed_ ABSL_GUARDED_BY(mu_) = false;
};

RunLog& the_log() {
  static RunLog* log = new RunLog;  // never destroyed: threads may log during exit
  return *log;
}

void trace_into(std::string& out, const std::exception& e, int depth) {
  out += fmt::format("\n{}{}: {}", depth == 0 ? "  " : "  caused by ", failure_kind(e), e.what());
  try {
    // Does nothing when the exception carries no nested one, which ends the recursion. Otherwise
    // the inner exception is thrown here and caught below, and it adds its line to the same string
    // one level deeper.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    trace_into(out, inner, depth + 1);
  } catch (...) {
    out += "\n  caused by an unknown failure";
  }
}

std::string current_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string(".") : platform::from_path(cwd);
}

// Opens (creates) the day's log file in `folder`, made with its parents if missing; `*path`
// receives the file's path, also when the open fails (IoError).
std::unique_ptr<platform::WriteFile> open_log_in(const std::string& folder, std::string* path) {
  *path = platform::from_path(platform::to_path(folder) /
                              log_file_name(std::chrono::system_clock::now()));
  std::error_code ec;
  fs::create_directories(platform::to_path(folder), ec);
  if (ec) throw IoError(ec.value(), folder);
  std::unique_ptr<platform::WriteFile> file = platform::open_append(*path);
  if (!file) throw IoError(errno, *path);
  return file;
}

// Installs the file sink on `file` and writes the two entries every run begins with.
void start_log(std::unique_ptr<platform::WriteFile> file) {
  std::string path = file->path();
  the_log().install_file(std::move(file));
  log("Logging to: " + path);
  log(fmt::format("Quorvane | Public {} | Internal {}", PUBLIC_BUILD_VERSION,
                  INTERNAL_BUILD_VERSION));
}

}  // namespace

std::string get_log_dir() {
  fs::path exe = platform::to_path(platform::executable_path());
  if (exe.is_absolute() && exe.has_parent_path()) return platform::from_path(exe.parent_path());
  return current_folder();
}

std::string log_file_name(std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  // tm_year counts from 1900 and tm_mon from 0, so 126, 8 and 5 give Tallyhash_20260905.log.
  return fmt::format("Tallyhash_{:04}{:02}{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday);
}

std::string format_entry(std::chrono::system_clock::time_point when, Level level,
                         std::string_view message) {
  std::tm tm = local_tm(when);
  auto since_epoch = when.time_since_epoch();
  // What is left after taking off the whole seconds: 12.345 s gives 12345 - 12000 = 345.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch) -
            std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  long millis = static_cast<long>(ms.count());
  if (millis < 0) millis += 1000;  // times before 1970 count down; keep the field in 0..999
  const char* name = level == Level::Error ? "ERROR" : level == Level::Warning ? "WARNING" : "INFO";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} | {} | {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, name,
                     message);
}

void setup_logger(const std::string& folder, const std::string& fallback_folder) {
  std::string path;
  std::unique_ptr<platform::WriteFile> file;
  try {
    file = open_log_in(folder, &path);
  } catch (const IoError& beside) {
    // A portable folder shared by several accounts holds a log of the day that its first user
    // created: the others log where they work rather than not run at all.
    std::string other = fallback_folder.empty() ? current_folder() : fallback_folder, fallback;
    std::error_code ec;
    if (other == folder || fs::equivalent(platform::to_path(folder), platform::to_path(other), ec)) {
      throw;
    }
    try {
      file = open_log_in(other, &fallback);
    } catch (const IoError& here) {
      throw IoError(std::string(beside.what()) + "; nor in the current folder: " + here.what());
    }
    start_log(std::move(file));
    log(fmt::format("Cannot write the run log {}: {}; logging to {} instead", path,
                    std::strerror(beside.error_number()), fallback),
        Level::Warning);
    return;
  }
  start_log(std::move(file));
}

std::string log_path() { return the_log().path(); }

void log(std::string_view msg, Level level) {
  try {
    the_log().write(level, msg);
  } catch (const std::exception& e) {
    // No memory to format the entry, or a console sink that threw: the entry is lost and the
    // caller goes on; standard error says why, without allocating.
    for (std::string_view part : {std::string_view("Quorvane: a log entry was lost: "),
                                  std::string_view(e.what()), std::string_view("\n")}) {
      (void)!platform::standard_error().write_some(part.data(), part.size());
    }
  }
}

void print_time(std::string_view message) {
  std::tm tm = local_tm(std::chrono::system_clock::now());
  log(fmt::format("{} {:04}-{:02}-{:02} {:02}:{:02}:{:02}", message, tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}

void log_failure_details(std::string_view msg, const std::exception& e) {
  std::string entry = std::string(msg) + "\nFailure trace:";
  trace_into(entry, e, 0);
  log(entry, Level::Error);
}

void set_console_stream(TextDestination* dest) { the_log().set_console(dest); }

}  // namespace quorvane
