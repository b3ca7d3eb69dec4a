// Run-log faults, end to end on a copy of the built executable (the run log goes beside the
// executable): a log file that cannot be opened there goes to the working folder, and where
// it cannot be opened either, start-up stops; a log that cannot be written to, on disk or on
// the console, costs entries but never the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// "Tallyhash_YYYYMMDD.log" for today and for tomorrow (a run may start after midnight).
std::vector<std::string> log_names() {
  std::vector<std::string> names;
  std::time_t now = std::time(nullptr);
  for (std::time_t t : {now, now + 24 * 3600}) {
    std::tm tm{};
    localtime_r(&t, &tm);
    names.push_back(fmt::format("Tallyhash_{:04}{:02}{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday));
  }
  return names;
}

class LogFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    make_minimal_release(dir_.file("RDS_minimal.db"), 2000);
    fs::create_directory(dir_.file("bin"));
  }
  // Copies the executable into bin/ (after whatever the test put there).
  std::string install() {
    std::string exe = dir_.file("bin/quorvane");
    copy_quorvane(exe);
    return exe;
  }
  BoundedRun convert(const std::string& exe, const std::string& format = "text") {
    std::string out = format == "json" ? "out.json" : "out.txt";
    return run_bounded({dir_.file("RDS_minimal.db"), out, "md5", format}, dir_.path(), kHangGuard,
                       exe);
  }
  std::string log_text() {
    for (const std::string& name : log_names()) {
      if (file_exists(dir_.file("bin/" + name))) return read_file(dir_.file("bin/" + name));
    }
    return "";
  }
  TempDir dir_;
};

// Neither beside the executable nor in the working folder: the run cannot keep its log.
TEST_F(LogFaults, LogFileThatCannotBeOpenedStopsStartUp) {
  for (const std::string& name : log_names()) {
    fs::create_directory(dir_.file("bin/" + name));
    fs::create_directory(dir_.file(name));
  }
  BoundedRun run = convert(install());
  ASSERT_TRUE(run.ended);
  EXPECT_NE(run.r.exit_code, 0);
  EXPECT_EQ(run.r.err.rfind("Quorvane: cannot set up the run log: [Errno 21] Is a directory: '" +
                                testing::shown_path(dir_.file("bin/")),
                            0),
            0u)
      << run.r.err;
  EXPECT_NE(run.r.err.find("'; nor in the current folder: [Errno 21] Is a directory: '" +
                           testing::shown_path(dir_.file("Tallyhash_"))),
            std::string::npos)
      << run.r.err;
  EXPECT_EQ(run.r.out, "") << "no entry may be written without the log file";
  EXPECT_FALSE(file_exists(dir_.file("out.txt")));
}

// Run from the executable's own folder, there is nowhere else to try: the failure is that of
// the one folder, named once.
TEST_F(LogFaults, LogFileThatCannotBeOpenedInTheProgramsWorkingFolderStopsStartUp) {
  for (const std::string& name : log_names()) fs::create_directory(dir_.file("bin/" + name));
  std::string exe = install();
  BoundedRun run =
      run_bounded({dir_.file("RDS_minimal.db"), "out.txt"}, dir_.file("bin"), kHangGuard, exe);
  ASSERT_TRUE(run.ended);
  EXPECT_NE(run.r.exit_code, 0);
  std::string expected = "Quorvane: cannot set up the run log: [Errno 21] Is a directory: '" +
                         testing::shown_path(dir_.file("bin/Tallyhash_"));
  EXPECT_EQ(run.r.err.rfind(expected, 0), 0u) << run.r.err;
  EXPECT_EQ(run.r.err.find("nor in the current folder"), std::string::npos) << run.r.err;
  EXPECT_EQ(run.r.out, "");
  EXPECT_FALSE(file_exists(dir_.file("bin/out.txt")));
}

// The log of the day beside the executable cannot be opened: the run logs in its working
// folder instead, says so, and converts.
TEST_F(LogFaults, LogFileThatCannotBeOpenedBesideTheProgramGoesToTheWorkingFolder) {
  for (const std::string& name : log_names()) fs::create_directory(dir_.file("bin/" + name));
  BoundedRun run = convert(install());
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
  EXPECT_EQ(run.r.err, "");
  std::vector<std::string> msgs = log_messages(run.r.out), levels = log_levels(run.r.out);
  ASSERT_GE(msgs.size(), 3u) << run.r.out;
  std::string name;
  for (const std::string& n : log_names()) {
    if (msgs[0] == "Logging to: " + testing::shown_path(dir_.file(n))) name = n;
  }
  ASSERT_NE(name, "") << msgs[0];
  EXPECT_EQ(msgs[1].rfind("Quorvane | Public ", 0), 0u) << msgs[1];
  EXPECT_EQ(levels[2], "WARNING");
  EXPECT_EQ(msgs[2], "Cannot write the run log " + testing::shown_path(dir_.file("bin/" + name)) +
                         ": Is a directory; logging to " + testing::shown_path(dir_.file(name)) +
                         " instead");
  EXPECT_EQ(std::count(levels.begin(), levels.end(), "WARNING"), 1) << run.r.out;
  EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 2000, 'view': 'DISTINCT_HASH'}");
  EXPECT_EQ(log_messages(read_file(dir_.file(name))), msgs);
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
}

TEST_F(LogFaults, FullDiskUnderTheLogCostsEntriesNotTheConversion) {
  SKIP_ON_WINDOWS_BUILD("the full disk is a tmpfs mounted for the test, a Linux mount");
  // Room for the executable (sanitizer builds are large) and nothing more once filled.
  std::string size = std::to_string(fs::file_size(quorvane_exe()) / 1024 + 1024) + "k";
  TmpfsMount bin(dir_.file("bin"), size);
  if (!bin.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << bin.error();
  std::string exe = install();
  fill_file_system(dir_.file("bin"));
  for (const std::string format : {"text", "json"}) {
    BoundedRun run = convert(exe, format);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    EXPECT_EQ(run.r.err,
              "Quorvane: a log entry could not be written to the log file: No space left on "
              "device (the run goes on)\n");
    // The console still has every entry, the last one the summary.
    std::vector<std::string> msgs = log_messages(run.r.out);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 2000, 'view': 'DISTINCT_HASH'}");
  }
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
  EXPECT_NE(read_file(dir_.file("out.json")).find("\"MediaID\": 2000,"), std::string::npos);
}

// Standard output is a pipe whose reader has gone (the list of entries piped into a tool that
// stopped early). Writing to it raises SIGPIPE, which must not end the conversion: the
// console loses its entries, the log file keeps them.
TEST_F(LogFaults, ConsoleWithoutReaderCostsEntriesNotTheConversion) {
  std::string exe = install();
  for (const std::string format : {"text", "json"}) {
    Child child(exe, {dir_.file("RDS_minimal.db"), "out", "md5", format}, dir_.path(),
                Child::Stdout::kBrokenPipe);
    BoundedRun run;
    run.r = child.finish(kHangGuard, &run.ended);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.err;
    EXPECT_EQ(run.r.err,
              "Quorvane: a log entry could not be written to the console: Broken pipe (the run "
              "goes on)\n");
    std::vector<std::string> msgs = log_messages(log_text());
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 2000, 'view': 'DISTINCT_HASH'}");
  }
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
  EXPECT_NE(read_file(dir_.file("out.json")).find("\"MediaID\": 2000,"), std::string::npos);
  EXPECT_EQ(temp_files(dir_.path()), std::vector<std::string>{});
}

// Started with standard output closed, the first file the program opens would take
// descriptor 1 and receive the console's copy of every entry: the log file would hold each
// entry twice (and a closed standard error would send notices into whatever file took 2).
TEST_F(LogFaults, ClosedStandardOutputLeavesTheLogAsItIs) {
  SKIP_ON_WINDOWS_BUILD("wine hands a program started with standard output closed a handle "
                        "that fails every write, where Windows hands it none");
  std::string exe = install();
  Child child(exe, {dir_.file("RDS_minimal.db"), "out.txt"}, dir_.path(), Child::Stdout::kClosed);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.err;
  EXPECT_EQ(run.r.err, "");
  std::vector<std::string> msgs = log_messages(log_text());
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), msgs[0]), 1) << log_text();
  EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 2000, 'view': 'DISTINCT_HASH'}");
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
}

}  // namespace
}  // namespace quorvane::testing
