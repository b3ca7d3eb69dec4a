// The run log: a dated file beside the executable plus a console copy of every message (log());
// the window points the console copy at its output pane with set_console_stream().
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane {

enum class Level { Info, Warning, Error };

// Where the console sink writes. write() gets whole entries (with their line break) from any
// thread, one at a time; it returns false when the text could not be written.
class TextDestination {
 public:
  virtual ~TextDestination() = default;
  virtual bool write(std::string_view text) = 0;
};

// Folder of the running executable, or the current working folder when that cannot be found.
std::string get_log_dir();

// "Tallyhash_YYYYMMDD.log" for the given local date.
std::string log_file_name(std::chrono::system_clock::time_point when);

// One log line: "YYYY-MM-DD HH:MM:SS,mmm | LEVEL | message\n" (local time, milliseconds cut
// off, never rounded).
std::string format_entry(std::chrono::system_clock::time_point when, Level level,
                         std::string_view message);

// Opens the day's log file in `folder` for appending, installs both sinks and writes the "Logging
// to:" and banner entries. Failing that, logs to `fallback` (empty: the current folder) with a
// warning entry saying why. Throws IoError (start-up ends) if neither works or they are one.
void setup_logger(const std::string& folder = get_log_dir(), const std::string& fallback = "");

// Path of the log file of this process, empty before set-up.
std::string log_path();

// Writes one entry to the file sink, then the console sink, each flushed. Never throws: a sink
// that fails loses the entry and a notice goes to standard error.
void log(std::string_view msg, Level level = Level::Info);

// "{message} YYYY-MM-DD HH:MM:SS" at info level.
void print_time(std::string_view message);

// An error entry "msg" followed, on further lines of the same entry, by the failure's kind and
// message and those of every failure nested inside it (std::throw_with_nested).
void log_failure_details(std::string_view msg, const std::exception& e);

// Points the console sink at `dest` from now on (nullptr: back to standard output). The log
// does not own it; it must outlive every later log() call, or be replaced first.
void set_console_stream(TextDestination* dest);

}  // namespace quorvane
