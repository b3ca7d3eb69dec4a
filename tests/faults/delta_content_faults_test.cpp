// Hostile delta files, end to end on the built executable: every kind of invalid UTF-8, NUL
// bytes, and lines of 100 MB. None of them may fail the conversion or disturb the rows around
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One run of the built executable over `delta` (written to the folder first).
BoundedRun convert_delta(const TempDir& dir, const std::string& delta, const std::string& format) {
  write_file(dir.file("delta.sql"), delta);
  std::string out = format == "json" ? "out.json" : "out.txt";
  return run_bounded({dir.file("delta.sql"), out, "md5", format}, dir.path());
}

std::string summary_of(const RunResult& r) {
  for (const std::string& m : log_messages(r.out)) {
    if (m.rfind("Summary: ", 0) == 0) return m.substr(9);
  }
  return "";
}

// A hash value holding an ill-formed UTF-8 sequence, and what the list must show for it:
// one U+FFFD per maximal ill-formed subpart, the bytes around it unchanged.
struct BadUtf8 {
  const char* name;
  std::string bytes;
  int replacements;
};

void PrintTo(const BadUtf8& c, std::ostream* os) { *os << c.name; }

class InvalidUtf8 : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(InvalidUtf8, IsReplacedInTheHashAndHarmlessElsewhere) {
  const BadUtf8& c = GetParam();
  std::string expected = "AB" + times(kFffd, c.replacements) + "CD";
  // The same bytes in the hash, in another value, at the very end of a value (before its
  // closing quote) and on a line of its own.
  std::string delta = delta_line("AB" + c.bytes + "CD", "name") + "\n" +
                      delta_line("0001", "x" + c.bytes + "y") + "\n" +
                      delta_line("0002", "z" + c.bytes) + "\n" + c.bytes + "\n" +
                      delta_line("0003" + c.bytes, "w") + "\n";
  std::string last = "0003" + times(kFffd, c.replacements);
  TempDir dir;
  BoundedRun text = convert_delta(dir, delta, "text");
  ASSERT_TRUE(text.ended);
  ASSERT_EQ(text.r.exit_code, 0) << text.r.out;
  EXPECT_EQ(read_file(dir.file("out.txt")), expected + "\n0001\n0002\n" + last + "\n");
  EXPECT_EQ(summary_of(text.r), "{'mode': 'delta', 'encountered': 4, 'unique': 4}");

  BoundedRun json = convert_delta(dir, delta, "json");
  ASSERT_TRUE(json.ended);
  ASSERT_EQ(json.r.exit_code, 0) << json.r.out;
  std::string doc = read_file(dir.file("out.json"));
  EXPECT_NE(doc.find("\"MD5\": \"" + expected + "\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"MD5\": \"" + last + "\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"MediaID\": 4,"), std::string::npos) << doc;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, InvalidUtf8,
    ::testing::Values(BadUtf8{"LoneContinuation", "\x80", 1},
                      BadUtf8{"ContinuationRun", "\x80\xBF\x80", 3},
                      BadUtf8{"OverlongTwoBytes", "\xC0\xAF", 2},
                      BadUtf8{"OverlongThreeBytes", "\xE0\x80\xAF", 3},
                      BadUtf8{"OverlongFourBytes", "\xF0\x80\x80\xAF", 4},
                      BadUtf8{"Surrogate", "\xED\xA0\x80", 3},
                      BadUtf8{"AboveU10FFFF", "\xF4\x90\x80\x80", 4},
                      BadUtf8{"NeverUsedBytes", "\xF5\xFE\xFF", 3},
                      BadUtf8{"TruncatedThreeBytes", "\xE2\x82", 1},
                      BadUtf8{"TruncatedFourBytes", "\xF0\x9F\x98", 1},
                      BadUtf8{"LeadByteBeforeAscii", "\xC3", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NulBytes, AreOrdinaryCharactersOfTheLine) {
  std::string nul(1, '\0');
  std::string delta = delta_line("N" + nul + "L", "a") + "\n" +       // in the hash: kept
                      delta_line("0001", "a" + nul + "b") + "\n" +     // in another value
                      nul + nul + delta_line("0002", "c") + "\n" +     // before INSERT INTO
                      std::string(65536, '\0') + "\n" +                // a line of NULs
                      delta_line("0003", "d") + nul + "\n";            // after the statement
  TempDir dir;
  BoundedRun text = convert_delta(dir, delta, "text");
  ASSERT_TRUE(text.ended);
  ASSERT_EQ(text.r.exit_code, 0) << text.r.out;
  // A line that starts with NUL does not start with "INSERT INTO"; NUL is no white space.
  EXPECT_EQ(read_file(dir.file("out.txt")), "N" + nul + "L\n0001\n0003\n");
  EXPECT_EQ(summary_of(text.r), "{'mode': 'delta', 'encountered': 3, 'unique': 3}");

  BoundedRun json = convert_delta(dir, delta, "json");
  ASSERT_TRUE(json.ended);
  ASSERT_EQ(json.r.exit_code, 0) << json.r.out;
  std::string doc = read_file(dir.file("out.json"));
  EXPECT_NE(doc.find("\"MD5\": \"N\\u0000L\""), std::string::npos) << doc;
  EXPECT_EQ(doc.find(nul), std::string::npos) << "a raw NUL in the JSON document";
}

// A carriage return inside a quoted hash does not end the line, but would break the list
// into two lines: the row is passed over, not counted, and one warning says how many were.
TEST(DeltaLineBreakHashes, ArePassedOverCountedAndReportedOnce) {
  std::string delta = delta_line("AAAA", "a") + "\n" + delta_line("BB\rCC", "b") + "\n" +
                      delta_line("DDDD", "c") + "\n" + delta_line("EE\r", "d") + "\n";
  TempDir dir;
  for (const std::string format : {"text", "json"}) {
    SCOPED_TRACE(format);
    BoundedRun run = convert_delta(dir, delta, format);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
    std::vector<std::string> msgs = log_messages(run.r.out);
    std::vector<std::string> levels = log_levels(run.r.out);
    std::vector<std::string> warnings;
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (levels[i] == "WARNING") warnings.push_back(msgs[i]);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{"Passed over 2 hashes holding a line break."});
    EXPECT_EQ(summary_of(run.r), "{'mode': 'delta', 'encountered': 2, 'unique': 2}");
    if (format == "text") {
      EXPECT_EQ(read_file(dir.file("out.txt")), "AAAA\nDDDD\n");
    } else {
      std::string doc = read_file(dir.file("out.json"));
      EXPECT_NE(doc.find("\"MediaID\": 2,"), std::string::npos) << doc;
      EXPECT_EQ(doc.find("\"MediaID\": 3,"), std::string::npos) << doc;
      EXPECT_EQ(doc.find("\\r"), std::string::npos) << doc;
    }
  }
}

// Lines of 100 MB: a value that long inside an INSERT, a comment, and an INSERT with its hash
// after the long value. Rows before and after are read as usual.
TEST(LongLines, HundredMegabyteLinesAreReadWhole) {
  const std::string big(100 << 20, 'x');
  TempDir dir;
  {
    std::ofstream out(dir.file("delta.sql"), std::ios::binary);
    out << delta_line("AA", "a") << "\n"
        << delta_line("BB", big) << "\n"
        << "-- " << big << "\n"
        << "INSERT INTO FILE(file_name, md5) VALUES ('" << big << "', 'CC');\n"
        << delta_line("DD", "d") << "\n";
  }
  BoundedRun run = run_bounded({dir.file("delta.sql"), "out.txt"}, dir.path());
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
  EXPECT_EQ(read_file(dir.file("out.txt")), "AA\nBB\nCC\nDD\n");
  EXPECT_EQ(summary_of(run.r), "{'mode': 'delta', 'encountered': 4, 'unique': 4}");
}

// A file with no line break at all (a disk image of zeros picked as the input by mistake, a
// damaged download) is one line of gigabytes. Reading it must take bounded memory: run with
// a 512 MiB address-space limit, the reader must not run out of memory on a 768 MiB line.
TEST(LongLines, LineWithoutEndTakesBoundedMemory) {
  if (std::string why = no_address_space_limit(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string delta = dir.file("image.sql");
  write_file(delta, "");
  std::filesystem::resize_file(delta, 768ull << 20);  // zeros, sparse
  BoundedRun run = run_bounded({"--as=536870912", quorvane_exe(), delta, "out.txt"}, dir.path(),
                               kHangGuard, "/usr/bin/prlimit");
  ASSERT_TRUE(run.ended);
  EXPECT_NE(unexpected_error(run.r), "std::bad_alloc") << run.r.out;
  EXPECT_TRUE(run.r.exit_code == 0 || run.r.exit_code == 1) << run.r.exit_code;
}

// More distinct hashes than the memory the run may take (a 128 MiB address-space limit, 3
// million hashes): the run fails with the allocation failure, and the list keeps whole lines,
// the hashes before the failure at their first appearance, in order.
TEST(DeltaMemory, HashesBeyondTheMemoryLimitFailTheRunAndKeepWholeLines) {
  if (std::string why = no_address_space_limit(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string delta, want;
  char hash[33];
  for (uint64_t i = 0; i < 3'000'000; ++i) {
    // Every fifth row repeats the hash of the row four before it.
    uint64_t n = i % 5 == 4 ? i - 4 : i;
    std::snprintf(hash, sizeof hash, "%016llX%016llX",
                  static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15u),
                  static_cast<unsigned long long>(n));
    delta += "INSERT INTO FILE(md5) VALUES('" + std::string(hash) + "');\n";
    if (i % 5 != 4) want += std::string(hash) + "\n";
  }
  write_file(dir.file("delta.sql"), delta);
  BoundedRun run = run_bounded({"--as=" + std::to_string(128u << 20), quorvane_exe(),
                                dir.file("delta.sql"), "out.txt"},
                               dir.path(), kHangGuard, "/usr/bin/prlimit");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.r.exit_code, 1) << run.r.out;
  EXPECT_EQ(unexpected_error(run.r), "std::bad_alloc") << run.r.out;
  std::string out = read_file(dir.file("out.txt"));
  EXPECT_LT(out.size(), want.size());
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  EXPECT_TRUE(want.compare(0, out.size(), out) == 0) << "not the first " << out.size() << " bytes";
}

}  // namespace
}  // namespace quorvane::testing
