// Output formats: exact bytes of the text list and the JSON media list, escaping, the
// temporary-file rule of the JSON writer, and what an unfinished list leaves and says.
#include "output/hash_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <fmt/format.h>

#include "platform/text.h"
#include "report/failure.h"
#include "util/run_context.h"
#include "tests/support/capture_log.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_file;
using testing::TempDir;

const RunContext kRun;  // the system's files, no stop

// Drives both hash writers against a fresh temporary folder and compares the resulting bytes,
// folder listing and log messages with literal expectations. A writer takes its path on
// construction, then add() or add_null() per item, then finish(). The JSON writer's output stays
// empty until finish(), and its destructor cleans up if finish() was not called. The failure tests
// look at where an error surfaces and which path it names. The string helpers are checked
// directly, without a file.
const char* kContext =
    "http://github.com/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/Default/$metadata#Media";

// The control-character case passes its length, 6, because a std::string built from the bare
// literal would stop at the NUL. In the bad UTF-8 case the lone FF byte turns into the three bytes
// EF BF BD, and the quote after it must still be escaped, so the repair may not swallow the next
// byte.
TEST(JsonString, EscapesWhatJsonRequiresAndRepairsBadUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ABC123", "\"ABC123\""},
      {"a/b", "\"a/b\""},  // slash stays plain
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tn\nr\rb\bf\f", "\"t\\tn\\nr\\rb\\bf\\f\""},
      {std::string("nul\0x\x1f", 6), "\"nul\\u0000x\\u001f\""},
      {"r\xC3\xA9sum\xC3\xA9", "\"r\xC3\xA9sum\xC3\xA9\""},  // UTF-8 written as is
      {"bad\xFF\"", "\"bad\xEF\xBF\xBD\\\"\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Long texts are checked 16 bytes at a time: every byte value, at every position of a
// SHA-1-long text (in the first step, the second, and the bytes after them), must be written
// as it is on its own.
TEST(JsonString, AnyByteAnywhereInAHashLongTextAsOnItsOwn) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    std::string alone;
    append_json_string(alone, std::string(1, static_cast<char>(b)));
    // Drops the surrounding quotes to leave the escaped form alone: for a line feed the text is
    // four characters, quote, backslash, n, quote, and substr(1, 2) keeps the middle two.
    std::string escaped = alone.substr(1, alone.size() - 2);
    // With steps of 16 bytes, positions 0 to 15 fall in the first step, 16 to 31 in the second and
    // 32 to 39 in the remainder.
    for (size_t at = 0; at < 40; ++at) {
      std::string in(40, 'A');
      in[at] = static_cast<char>(b);
      std::string out;
      append_json_string(out, in);
      // The neighbours stay 39 plain letters whatever the position, so a byte of 0x80 or above is
      // invalid UTF-8 here just as it is alone.
      ASSERT_EQ(out, "\"" + std::string(at, 'A') + escaped + std::string(39 - at, 'A') + "\"")
          << "byte " << b << " at " << at;
    }
  }
}

TEST(TextHashWriter, OneHashPerLineNullAsEmptyLine) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  testing::write_file(path, "old content that must go\n");
  TextHashWriter w(path, kRun);
  w.add("AB12");
  w.add("");
  w.add_null();
  w.add("cd34");
  w.finish();
  EXPECT_EQ(read_file(path), "AB12\n\n\ncd34\n");
}

TEST(JsonMediaWriter, EmptyListIsAnEmptyArray) {
  TempDir dir;
  std::string path = dir.file("out.json");
  testing::CapturedLog console;
  JsonMediaWriter w(path, "MD5", kRun);
  w.finish();
  EXPECT_EQ(read_file(path), std::string("{\n    \"@odata.context\": \"") + kContext +
                                 "\",\n    \"value\": []\n}\n");
  EXPECT_EQ(console.messages(), std::vector<std::string>{"Writing JSON to Disk"});
  EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"out.json"});
}

TEST(JsonMediaWriter, ItemsAreNumberedAndLaidOutWithFourSpaces) {
  TempDir dir;
  std::string path = dir.file("out.json");
  testing::CapturedLog console;
  JsonMediaWriter w(path, "SHA1", kRun);
  w.add("AB12");
  w.add_null();
  w.add("");
  EXPECT_EQ(read_file(path), "") << "the output stays empty until the end";
  w.finish();
  EXPECT_EQ(read_file(path), std::string("{\n    \"@odata.context\": \"") + kContext +
                                 "\",\n"
                                 "    \"value\": [\n"
                                 "        {\n"
                                 "            \"MediaID\": 1,\n"
                                 "            \"Category\": 0,\n"
                                 "            \"SHA1\": \"AB12\"\n"
                                 "        },\n"
                                 "        {\n"
                                 "            \"MediaID\": 2,\n"
                                 "            \"Category\": 0,\n"
                                 "            \"SHA1\": null\n"
                                 "        },\n"
                                 "        {\n"
                                 "            \"MediaID\": 3,\n"
                                 "            \"Category\": 0,\n"
                                 "            \"SHA1\": \"\"\n"
                                 "        }\n"
                                 "    ]\n"
                                 "}\n");
}

TEST(JsonMediaWriter, AbandonedDocumentLeavesAnEmptyOutputAndNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.file("out.json");
  testing::write_file(path, "previous document");
  {
    JsonMediaWriter w(path, "MD5", kRun);
    for (int i = 0; i < 100000; ++i) w.add("0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(testing::list_dir(dir.path()).size(), 2u) << "output plus its temporary file";
  }
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"out.json"});
}

// An unfinished document leaves nothing where there was nothing: an empty file at the
// output would look like what the run made. A file that was there is emptied (its old list
// is not this run's), and no temporary file stays in either case.
TEST(JsonMediaWriter, AbandonedDocumentRemovesAnOutputItCreated) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "failed");
    TempDir dir;
    std::string path = dir.file("out.json");
    StopSource stop;
    RunContext run;
    run.stop = stop.token();
    {
      JsonMediaWriter w(path, "MD5", run);
      EXPECT_TRUE(testing::file_exists(path)) << "created at the start";
      for (int i = 0; i < 100000; ++i) w.add("0123456789ABCDEF0123456789ABCDEF");
      if (stopped) stop.request();
    }
    EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{});
  }
}

// A list cut short says so in the log, with the number of hashes it holds: the whole lines
// that reached the file, not the hashes handed to the writer.
TEST(TextHashWriter, UnfinishedListIsReportedPartialWithItsCount) {
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
  const uint64_t line = hash.size() + platform::kNewline.size();
  const uint64_t flushed_lines = OutputFile::kBufferSize / line;  // one buffer reached the file
  struct Case {
    const char* name;
    int before_stop;  // hashes added before the stop (or all of them, with no stop)
    int after_stop;   // hashes added once the stop was asked for (each flush then stops)
    bool stop;
    const char* word;
    uint64_t kept;
  };
  const Case cases[] = {
      {"failed before any hash", 0, 0, false, "Failed", 0},
      {"failed with lines still buffered", 100, 0, false, "Failed", 0},
      {"failed after a flush", 40000, 0, false, "Failed", flushed_lines},
      {"stopped after a flush", 40000, 0, true, "Stopped", flushed_lines},
      {"stopped in a flush", 40000, 40000, true, "Stopped", flushed_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("out.txt");
    testing::CapturedLog log;
    StopSource stop;
    RunContext run;
    run.stop = stop.token();
    try {
      TextHashWriter w(path, run);
      for (int i = 0; i < c.before_stop; ++i) w.add(hash);
      if (c.stop) stop.request();
      for (int i = 0; i < c.after_stop; ++i) w.add(hash);
    } catch (const CancelledError&) {
      EXPECT_GT(c.after_stop, 0) << "stopped where no flush was due";
    }
    std::string text = testing::read_bytes(path);
    EXPECT_EQ(text.size(), c.kept * line) << "whole lines only";
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{fmt::format("{}: {} holds a partial list of {} hashes",
                                                   c.word, path, c.kept)});
    EXPECT_EQ(testing::log_levels(log.text()), std::vector<std::string>{"WARNING"});
  }
}

// A write that fails part-way through a buffer (here the file size limit) keeps the lines
// that reached the file and counts exactly those. Windows has no file size limit: there the
// fault Env's case below makes the same write fail.
#ifndef _WIN32
TEST(TextHashWriter, WriteFailingMidBufferCountsTheLinesThatReachedTheFile) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
  constexpr rlim_t kLimit = 100000;  // inside the first buffer, in the middle of a line
  ASSERT_NE(kLimit % (hash.size() + 1), 0u);
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  testing::CapturedLog log;
  bool failed = false;
  try {
    TextHashWriter w(path, kRun);
    for (int i = 0; i < 40000; ++i) w.add(hash);
    w.finish();
  } catch (const IoError& e) {
    failed = e.error_number() == EFBIG;
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(failed);
  uint64_t kept = kLimit / (hash.size() + 1);
  EXPECT_EQ(read_file(path).size(), kept * (hash.size() + 1));
  EXPECT_EQ(log.messages(), std::vector<std::string>{fmt::format(
                                "Failed: {} holds a partial list of {} hashes", path, kept)});
}
#endif

// The same through the fault Env, on every system: a write that takes part of a buffer, then
// one that fails.
TEST(TextHashWriter, WriteFailingMidBufferThroughTheEnvCountsTheLinesThatReachedTheFile) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
  const size_t line = hash.size() + platform::kNewline.size();
  constexpr size_t kFirst = 100000;  // inside the first buffer, in the middle of a line
  ASSERT_NE(kFirst % line, 0u);
  testing::FaultEnv env;
  env.limit(testing::FaultEnv::Op::kWrite, kFirst);
  env.fail(testing::FaultEnv::Op::kWrite, 2, EFBIG);
  RunContext run;
  run.env = &env;
  testing::CapturedLog log;
  bool failed = false;
  try {
    TextHashWriter w(path, run);
    for (int i = 0; i < 40000; ++i) w.add(hash);
    w.finish();
  } catch (const IoError& e) {
    failed = e.error_number() == EFBIG;
  }
  EXPECT_TRUE(failed);
  uint64_t kept = kFirst / line;
  EXPECT_EQ(testing::read_bytes(path).size(), kept * line);
  EXPECT_EQ(log.messages(), std::vector<std::string>{fmt::format(
                                "Failed: {} holds a partial list of {} hashes", path, kept)});
}

// A finished list is complete: nothing is said about it.
TEST(TextHashWriter, FinishedListIsNotReported) {
  TempDir dir;
  testing::CapturedLog log;
  {
    TextHashWriter w(dir.file("out.txt"), kRun);
    for (int i = 0; i < 40000; ++i) w.add("0123456789ABCDEF0123456789ABCDEF");
    w.finish();
  }
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  EXPECT_EQ(testing::read_bytes(dir.file("out.txt")).size(),
            40000u * (32 + platform::kNewline.size()));
}

TEST(HashWriters, UnwritableOutputFailsWithTheSystemMessage) {
  TempDir dir;
  std::string path = dir.file("missing/out.txt");
  try {
    TextHashWriter w(path, kRun);
    FAIL() << "created a file in a missing folder";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + path + "'");
  }
  EXPECT_THROW(JsonMediaWriter(dir.path(), "MD5", kRun), IoError)
      << "a folder is not an output file";
}

TEST(HashWriters, FullDeviceIsReportedNotSwallowed) {
  TextHashWriter w("/dev/full", kRun);
  for (int i = 0; i < 10; ++i) w.add("0123456789ABCDEF0123456789ABCDEF");
  try {
    w.finish();
    FAIL() << "writing to a full device succeeded";
  } catch (const IoError& e) {
    EXPECT_EQ(e.error_number(), ENOSPC);
  }
}

// An output removed while it is written (its folder deleted, say) takes every byte and keeps
// none: finishing must fail, naming the output, not report a list that is nowhere.
TEST(HashWriters, OutputRemovedWhileWrittenFailsNamingTheOutput) {
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "wine keeps a removed file that is still open and does not report it "
                    "pending deletion, as Windows does";
  }
  for (bool json : {false, true}) {
    TempDir dir;
    std::string path = dir.file(json ? "out.json" : "out.txt");
    std::string message = "Output file removed while it was being written: '" + path + "'";
    auto write_and_finish = [&](auto& w) {
      for (int i = 0; i < 1000; ++i) w.add("0123456789ABCDEF0123456789ABCDEF");
      for (const std::string& name : testing::list_dir(dir.path())) {
        ::unlink(dir.file(name).c_str());
      }
      try {
        w.finish();
        FAIL() << "finished a list that was removed";
      } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    };
    if (json) {
      JsonMediaWriter w(path, "MD5", kRun);
      write_and_finish(w);
    } else {
      TextHashWriter w(path, kRun);
      write_and_finish(w);
    }
    EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{});
  }
}

TEST(LineBreaks, OnlyLineFeedsAndCarriageReturnsCount) {
  EXPECT_FALSE(holds_line_break("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(holds_line_break(""));
  EXPECT_FALSE(holds_line_break("A\tB\x0b\x0c"));
  EXPECT_TRUE(holds_line_break("AB\n"));
  EXPECT_TRUE(holds_line_break("\rAB"));
  // The view has an explicit length of 4, so the search must go past the NUL to find the line feed
  // behind it.
  EXPECT_TRUE(holds_line_break(std::string_view("A\0\nB", 4)));
}

TEST(LineBreaks, OneWarningOnlyWhenSomeWerePassedOver) {
  {
    testing::CapturedLog none;
    log_passed_over_line_breaks(0);
    EXPECT_EQ(none.messages(), std::vector<std::string>{});
  }
  testing::CapturedLog some;
  log_passed_over_line_breaks(3);
  EXPECT_EQ(some.messages(),
            std::vector<std::string>{"Passed over 3 hashes holding a line break."});
  EXPECT_EQ(testing::log_levels(some.text()), std::vector<std::string>{"WARNING"});
}

}  // namespace
}  // namespace quorvane
