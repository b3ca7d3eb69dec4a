// Run log: entry format, level words, the log file and its sinks, failure traces.
#include "report/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "report/failure.h"
#include "tests/support/capture_log.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using namespace std::chrono;
using testing::CapturedLog;
using testing::TempDir;

// Builds a time point from local calendar fields. std::tm counts years from 1900 and months from
// 0, so March 2026 becomes 126 and 2. An tm_isdst of -1 lets mktime work out whether daylight
// saving applies. The microseconds are added afterwards because time_t is converted here as whole
// seconds.
system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int micros) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm)) + microseconds(micros);
}

// Milliseconds come from dropping the last three digits: 123900 gives 123, where rounding would
// give 124. Rounding 999999 would reach 1000, which no longer fits three digits.
TEST(RunLogFormat, EntryHasTimeLevelAndMessageWithTruncatedMilliseconds) {
  struct Case {
    int micros;
    Level level;
    const char* expected;
  } cases[] = {
      {0, Level::Info, "2026-03-07 09:05:02,000 | INFO | hello\n"},
      {7000, Level::Warning, "2026-03-07 09:05:02,007 | WARNING | hello\n"},
      {999999, Level::Error, "2026-03-07 09:05:02,999 | ERROR | hello\n"},  // never rounded up
      {123900, Level::Info, "2026-03-07 09:05:02,123 | INFO | hello\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_entry(local_time(2026, 3, 7, 9, 5, 2, c.micros), c.level, "hello"), c.expected);
  }
}

// Only the first line carries the time and level; later lines of a message stand bare, and one
// line break is added at the end.
TEST(RunLogFormat, MultiLineMessageKeepsItsLineBreaks) {
  EXPECT_EQ(format_entry(local_time(2026, 1, 2, 23, 0, 0, 0), Level::Info, "\nline two"),
            "2026-01-02 23:00:00,000 | INFO | \nline two\n");
}

// One second past local midnight: in a zone ahead of UTC the UTC date is still the 4th, so a name
// built from UTC would fail there.
TEST(RunLogFormat, FileNameCarriesTheLocalDate) {
  EXPECT_EQ(log_file_name(local_time(2026, 12, 5, 0, 0, 1, 0)), "Tallyhash_20261205.log");
}

TEST(RunLogFile, SetUpCreatesFolderAndFileAndAppendsAcrossRuns) {
  TempDir dir;
  std::string folder = dir.file("nested/logs");
  setup_logger_in(folder);
  std::string path = log_path();
  log("first run", Level::Warning);
  {
    auto msgs = testing::log_messages(testing::read_file(path));
    // Set-up writes two entries of its own, so the message logged here is the third. The second
    // set-up adds two more, which puts "second run" at index 5.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "Logging to: " + path);
    EXPECT_EQ(msgs[1], "Quorvane | Public 1.3 | Internal 1.4.7");
    EXPECT_EQ(msgs[2], "first run");
  }
  EXPECT_EQ(std::filesystem::path(path).parent_path(), folder);
  setup_logger_in(folder);
  log("second run");
  std::string file = testing::read_file(path);
  auto msgs = testing::log_messages(file);
  ASSERT_EQ(msgs.size(), 6u);
  EXPECT_EQ(msgs[2], "first run");
  EXPECT_EQ(msgs[3], "Logging to: " + path);
  EXPECT_EQ(msgs[5], "second run");
  EXPECT_EQ(testing::log_levels(file)[2], "WARNING");
}

TEST(RunLogFile, SetUpFailsWhenTheFileCannotBeOpened) {
  TempDir dir;
  std::string folder = dir.file("logs");
  // A folder that already has today's log name makes opening the file fail. Further down, a plain
  // file standing where a parent folder is needed makes creating the folder fail.
  std::filesystem::create_directories(folder + "/" +
                                      log_file_name(std::chrono::system_clock::now()));
  EXPECT_THROW(setup_logger_in(folder), IoError);
  testing::write_file(dir.file("plain"), "x");
  EXPECT_THROW(setup_logger_in(dir.file("plain/sub")), IoError);
}

// Refuses each entry by returning false, standing in for a console that can't be written to.
class FailingDestination : public TextDestination {
 public:
  bool write(std::string_view) override { return false; }
};

TEST(RunLogSinks, FailingConsoleLosesTheEntryButTheFileKeepsIt) {
  TempDir dir;
  setup_logger_in(dir.path());
  FailingDestination broken;
  set_console_stream(&broken);
  ::testing::internal::CaptureStderr();
  log("kept in the file");
  log("also kept");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Detached while `broken` is still alive, since it is a local of this test.
  set_console_stream(nullptr);
  // One notice for the run of failures, not one per entry.
  EXPECT_NE(err.find("could not be written to the console"), std::string::npos) << err;
  // The search resumes just after the first "console", which ends the first notice, so a match
  // from there on would be a second notice.
  EXPECT_EQ(err.find("could not be written", err.find("console") + 1), std::string::npos) << err;
  auto msgs = testing::log_messages(testing::read_file(log_path()));
  ASSERT_GE(msgs.size(), 2u);
  // Counted from the end, because the entries written by set-up come first.
  EXPECT_EQ(msgs[msgs.size() - 2], "kept in the file");
  EXPECT_EQ(msgs.back(), "also kept");
}

TEST(RunLogFailures, TraceNamesKindAndMessageOfTheFailureAndItsCause) {
  try {
    try {
      throw SqliteError("file is not a database");
    } catch (const SqliteError&) {
      // Has to be called inside the handler: that is where the SqliteError is the current
      // exception and can be stored as the cause.
      std::throw_with_nested(RuntimeFailure("Can't open database: file is not a database"));
    }
  } catch (const std::exception& e) {
    CapturedLog console;
    log_failure_details("Unexpected error details", e);
    auto msgs = console.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(testing::log_levels(console.text())[0], "ERROR");
    const std::string& m = msgs[0];
    // rfind with position 0 is a prefix test: the heading must open the message.
    EXPECT_EQ(m.rfind("Unexpected error details\n", 0), 0u) << m;
    size_t outer = m.find("RuntimeError: Can't open database: file is not a database");
    // Searching from `outer` also checks the order, the failure first and its cause after it. If
    // `outer` was not found, this search finds nothing either.
    size_t cause = m.find("sqlite3.Error: file is not a database", outer);
    EXPECT_NE(outer, std::string::npos) << m;
    EXPECT_NE(cause, std::string::npos) << m;
  }
}

TEST(RunLogFailures, StandardExceptionsAreNamedByType) {
  // A standard exception is reported under its C++ type name, while IoError goes by "OSError" and
  // builds its text from the error number and the path.
  EXPECT_EQ(failure_kind(std::out_of_range("x")), "std::out_of_range");
  EXPECT_EQ(failure_kind(IoError(28, "/mnt/x")), "OSError");
  EXPECT_STREQ(IoError(28, "/mnt/x").what(), "[Errno 28] No space left on device: '/mnt/x'");
}

}  // namespace
}  // namespace quorvane
