// Stop signals during a conversion, end to end on the built executable: SIGINT, SIGTERM and
// SIGHUP end the run promptly with exit code 128 + signal, a last log entry that says why, no
// temporary file and no partial JSON, whatever the conversion was doing at the time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StopCase {
  const char* name;
  bool full_dedup;     // database cases: the full release's view, de-duplicated
  const char* format;  // "text" or "json"
  int sig;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::string stop_case_name(const ::testing::TestParamInfo<StopCase>& info) {
  return info.param.name;
}

std::string signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "signal " + std::to_string(sig);
}

// The checks of every stopped run: it ended by itself with 128 + signal, its last entries say
// it was stopped, and nothing half-made is left: no JSON list where there was none, and a
// text list the log calls partial. Runs name their `output` by its file name in `folder`,
// their working folder.
void expect_stopped_cleanly(const BoundedRun& run, int sig, const std::string& folder,
                            const std::string& output, bool json) {
  ASSERT_TRUE(run.ended) << "still running after the hang guard\n" << run.r.out;
  EXPECT_EQ(run.r.exit_code, 128 + sig) << run.r.out << run.r.err;
  std::string why = std::string("Conversion stopped by ") + signal_name(sig);
  EXPECT_EQ(unexpected_error(run.r), why) << run.r.out;
  std::vector<std::string> msgs = log_messages(run.r.out);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back(), "Unexpected error details\nFailure trace:\n  Cancelled: " + why);
  for (const std::string& m : msgs) {
    EXPECT_NE(m.rfind("Summary: ", 0), 0u) << "a stopped run logged a summary";
    EXPECT_NE(m.rfind("Processing complete", 0), 0u) << m;
  }
  EXPECT_EQ(temp_files(folder), std::vector<std::string>{});
  if (output.empty()) return;
  if (json) {
    EXPECT_FALSE(file_exists(output)) << "a JSON list left where there was none";
  } else if (file_exists(output)) {
    expect_partial_list_logged(run.r, "Stopped", fs::path(output).filename().string(), output);
  } else {
    for (const std::string& m : msgs) EXPECT_EQ(m.find("partial list"), std::string::npos) << m;
  }
}

// Waits until the file at `path` holds something: rows have reached it.
bool wait_for_content(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A text list cut short by a stop holds whole lines only: each one a complete hash of the
// release, in order.
void expect_whole_lines_of(const std::string& text, const std::string& full) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the list ends in the middle of a line";
  EXPECT_EQ(full.compare(0, text.size(), text), 0) << "not a prefix of the complete list";
}

// Database releases: the slow view has rows for minutes, so the signal always comes while
// rows are being converted.
class DatabaseStopSignals : public ::testing::TestWithParam<StopCase> {};

TEST_P(DatabaseStopSignals, EndTheRunPromptlyAndCleanly) {
  if (GetParam().sig != SIGINT) {
    SKIP_ON_WINDOWS_BUILD("SIGTERM and SIGHUP are POSIX; wine turns only SIGINT into Ctrl-C");
  }
  const StopCase& c = GetParam();
  bool json = std::string(c.format) == "json";
  std::string out = json ? "out.json" : "out.txt";
  TempDir dir;
  std::string db = dir.file("slow.db");
  make_slow_release(db, c.full_dedup);
  std::vector<std::string> args = {db, out, "md5", c.format};
  if (c.full_dedup) args.push_back("--dedup");
  Child child(quorvane_exe(), args, dir.path());
  ASSERT_TRUE(child.wait_for_output("Estimated progress total", kHangGuard)) << child.out();
  std::this_thread::sleep_for(200ms);  // well inside the row loop
  // A text list is stopped once rows have reached it, so that it has whole lines to keep.
  if (!json) {
    ASSERT_TRUE(wait_for_content(dir.file(out))) << child.out();
  }
  child.signal(c.sig);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  expect_stopped_cleanly(run, c.sig, dir.path(), dir.file(out), json);
  if (!json) {
    std::string text = read_file(dir.file(out));
    EXPECT_FALSE(text.empty());
    // Rows of the slow view are numbered from 1 in both views.
    std::string full;
    int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    for (int i = 1; i <= lines; ++i) full += fmt::format("{:032X}\n", i);
    EXPECT_EQ(text, full);
  }
}

// A stop leaves an earlier JSON list of the same name empty, not removed and not as it was:
// the user asked for it to be replaced, and its old hashes are not this run's.
TEST(StopSignals, EarlierJsonListIsLeftEmpty) {
  TempDir dir;
  make_slow_release(dir.file("slow.db"), false);
  write_file(dir.file("out.json"), "an earlier list\n");
  Child child(quorvane_exe(), {dir.file("slow.db"), "out.json", "md5", "json"}, dir.path());
  ASSERT_TRUE(child.wait_for_output("Estimated progress total", kHangGuard)) << child.out();
  std::this_thread::sleep_for(200ms);  // well inside the row loop
  child.signal(SIGINT);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  expect_stopped_cleanly(run, SIGINT, dir.path(), "", true);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.json", "slow.db"}));
  EXPECT_EQ(read_file(dir.file("out.json")), "");
}

INSTANTIATE_TEST_SUITE_P(Conversions, DatabaseStopSignals,
                         ::testing::Values(StopCase{"TextSigint", false, "text", SIGINT},
                                           StopCase{"JsonSigterm", false, "json", SIGTERM},
                                           StopCase{"DedupJsonSigint", true, "json", SIGINT},
                                           StopCase{"DedupTextSigterm", true, "text", SIGTERM},
                                           // The terminal of an unattended run went away.
                                           StopCase{"JsonSighup", false, "json", SIGHUP}),
                         stop_case_name);

// Under nohup SIGHUP stays ignored: the run goes on until something else stops it.
TEST(StopSignalsUnderNohup, HangUpIsIgnored) {
  SKIP_ON_WINDOWS_BUILD("SIGHUP and nohup are POSIX");
  if (!file_exists("/usr/bin/nohup")) GTEST_SKIP() << "no /usr/bin/nohup";
  TempDir dir;
  make_slow_release(dir.file("slow.db"), false);
  Child child("/usr/bin/nohup", {quorvane_exe(), dir.file("slow.db"), "out.json", "md5", "json"},
              dir.path());
  ASSERT_TRUE(child.wait_for_output("Estimated progress total", kHangGuard)) << child.out();
  child.signal(SIGHUP);
  std::this_thread::sleep_for(300ms);
  child.signal(SIGINT);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  expect_stopped_cleanly(run, SIGINT, dir.path(), dir.file("out.json"), true);
}

// Delta releases convert millions of lines a second. The run is frozen (SIGSTOP) as soon as
// its main pass starts, and signalled only when, frozen, it has verifiably not yet read its
// input a second time; an attempt that came too late is repeated.
class DeltaStopSignals : public ::testing::TestWithParam<StopCase> {
 protected:
  static constexpr int kRows = 2000000;  // 134 MB of short lines
  static void SetUpTestSuite() {
    shared_ = new TempDir;
    make_compact_delta_release(shared_->file("RDS_delta.sql"), kRows);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static TempDir* shared_;
};
TempDir* DeltaStopSignals::shared_ = nullptr;

TEST_P(DeltaStopSignals, EndTheRunPromptlyAndCleanly) {
  if (GetParam().sig != SIGINT) {
    SKIP_ON_WINDOWS_BUILD("SIGTERM and SIGHUP are POSIX; wine turns only SIGINT into Ctrl-C");
  }
  const StopCase& c = GetParam();
  bool json = std::string(c.format) == "json";
  std::string out = json ? "out.json" : "out.txt";
  std::string delta = shared_->file("RDS_delta.sql");
  uint64_t size = fs::file_size(delta);
  TempDir dir;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Child child(quorvane_exe(), {delta, out, "md5", c.format}, dir.path());
    ASSERT_TRUE(child.wait_for_output("Estimated progress total from file line count", kHangGuard))
        << child.out();
    ASSERT_TRUE(child.freeze()) << child.out();
    bool mid_pass = child.bytes_read() < 2 * size;  // the count read it once, the pass not yet
    if (mid_pass) child.signal(c.sig);
    child.signal(SIGCONT);
    BoundedRun run;
    run.r = child.finish(kHangGuard, &run.ended);
    if (!mid_pass) continue;
    expect_stopped_cleanly(run, c.sig, dir.path(), dir.file(out), json);
    if (!json) expect_whole_lines_of(read_file(dir.file(out)), md5_list(kRows));
    return;
  }
  FAIL() << "the pass ended before the run could be frozen, three times";
}

INSTANTIATE_TEST_SUITE_P(Conversions, DeltaStopSignals,
                         ::testing::Values(StopCase{"TextSigterm", false, "text", SIGTERM},
                                           StopCase{"JsonSigint", false, "json", SIGINT}),
                         stop_case_name);

// The output is a pipe whose reader has stopped reading: every write blocks. A stop signal
// must still end the run.
TEST(StopWhileBlocked, OutputPipeThatIsNotRead) {
  SKIP_ON_WINDOWS_BUILD("the output is a FIFO, which Windows does not have");
  TempDir dir;
  make_minimal_release(dir.file("m.db"), 100000);
  ASSERT_EQ(::mkfifo(dir.file("out.txt").c_str(), 0600), 0);
  int reader = ::open(dir.file("out.txt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Child child(quorvane_exe(), {dir.file("m.db"), "out.txt"}, dir.path());
  ASSERT_TRUE(child.wait_for_output("Estimated progress total", kHangGuard)) << child.out();
  std::this_thread::sleep_for(300ms);  // the pipe is full by now
  child.signal(SIGINT);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  ::close(reader);
  expect_stopped_cleanly(run, SIGINT, dir.path(), "", false);
}

// The output is a pipe nobody opens for reading: opening it blocks. A stop signal ends the
// wait and says so.
TEST(StopWhileBlocked, OutputPipeWithoutReader) {
  SKIP_ON_WINDOWS_BUILD("the output is a FIFO, which Windows does not have");
  TempDir dir;
  make_minimal_release(dir.file("m.db"), 100);
  ASSERT_EQ(::mkfifo(dir.file("out.txt").c_str(), 0600), 0);
  Child child(quorvane_exe(), {dir.file("m.db"), "out.txt"}, dir.path());
  ASSERT_TRUE(child.wait_for_output("Estimated progress total", kHangGuard)) << child.out();
  std::this_thread::sleep_for(300ms);
  child.signal(SIGTERM);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  expect_stopped_cleanly(run, SIGTERM, dir.path(), "", false);
}

// The delta path first counts the line feeds of the whole file, which for a release of 100 GB
// takes minutes. A stop during that count must not wait for its end.
TEST(StopWhileCounting, DeltaLineCountStopsAtTheRequest) {
  TempDir dir;
  // 4 GiB of zeros with a line feed every 16 MiB: a sparse file taking 1 MB of disk.
  std::string delta = dir.file("RDS_delta.sql");
  {
    int fd = ::open(delta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t kLine = 16 << 20;
    for (off_t end = kLine; end <= (off_t{4} << 30); end += kLine) {
      ASSERT_EQ(::pwrite(fd, "\n", 1, end - 1), 1);
    }
    ::close(fd);
  }
  Child child(quorvane_exe(), {delta, "out.txt"}, dir.path());
  ASSERT_TRUE(child.wait_for_output("NSRL Source Detected: SQL (.sql)", kHangGuard));
  child.signal(SIGINT);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  expect_stopped_cleanly(run, SIGINT, dir.path(), "", false);
  for (const std::string& m : log_messages(run.r.out)) {
    EXPECT_EQ(m.find("from file line count: 256 lines"), std::string::npos) << "counted to the end";
  }
}

}  // namespace
}  // namespace quorvane::testing
