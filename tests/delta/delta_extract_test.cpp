// The extraction in this process, over a delta of many batches: the line count logged, the
// lines the meter ends with, the output and the counts, passed-over rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "delta/delta_extract.h"
#include "report/run_log.h"
#include "tests/support/capture_log.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_file;
using testing::TempDir;

struct Delta {
  std::string text;
  std::string list;       // the expected text list
  uint64_t line_feeds = 0;
  uint64_t lines = 0;     // lines the reader hands out
  uint64_t encountered = 0;
  uint64_t unique = 0;
  uint64_t passed_over = 0;  // rows whose hash holds a CR
};

// About 12 MiB of FILE and METADATA lines with every kind of line end: LF, CR LF, a lone CR,
// a CR inside a quoted file name (part of the value) or inside the hash, blank lines, and a
// last line without a line end. A fifth of the hashes repeat an earlier one.
Delta make_delta() {
  Delta d;
  std::mt19937_64 rng(7);
  std::vector<std::string> hashes;
  std::unordered_set<std::string> seen;
  auto hex = [&](size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s(n, '0');
    for (char& c : s) c = digits[rng() & 15];
    return s;
  };
  d.text = "BEGIN TRANSACTION;\n";
  d.lines = 1;
  for (int i = 0; i < 45000; ++i) {
    std::string md5 = !hashes.empty() && rng() % 5 == 0 ? hashes[rng() % hashes.size()] : hex(32);
    bool broken = rng() % 101 == 0;  // a line break inside the hash: the row is passed over
    if (broken) {
      md5 = hex(16) + "\r" + hex(16);
    } else {
      hashes.push_back(md5);
    }
    std::string name = rng() % 97 == 0 ? "two\rparts.txt" : fmt::format("file_{}.dll", i);
    if (rng() % 2) {
      d.text += fmt::format(
          "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) "
          "VALUES('{}','{}','{}','{}','{}',{},{});",
          hex(64), hex(40), md5, hex(8), name, rng() % 100000, 1000 + i % 7);
    } else {
      d.text += fmt::format(
          "INSERT INTO METADATA(sha256,sha1,md5,crc32,file_name,file_size,package_id,"
          "extension,application_type,os_name) VALUES('{}','{}','{}','{}','{}',{},{},'dll',"
          "'Library','Windows');",
          hex(64), hex(40), md5, hex(8), name, rng() % 100000, 1000 + i % 7);
    }
    if (broken) {
      ++d.passed_over;
    } else {
      ++d.encountered;
      if (seen.insert(md5).second) {
        d.list += md5 + "\n";
        ++d.unique;
      }
    }
    ++d.lines;
    if (i == 44999) break;  // the last line has no line end
    switch (rng() % 8) {
      case 0:
        d.text += "\r\n";
        break;
      case 1:
        d.text += "\r";
        break;
      case 2:
        d.text += "\n\n";  // a blank line after it
        ++d.lines;
        break;
      default:
        d.text += "\n";
    }
  }
  for (char c : d.text) d.line_feeds += c == '\n';
  return d;
}

TEST(DeltaExtraction, CountsLogsAndWritesEveryHashOnceInLineOrder) {
  const Delta d = make_delta();
  ASSERT_GT(d.text.size(), size_t{10} << 20);
  ASSERT_GT(d.passed_over, 0u);
  TempDir dir;
  testing::write_file(dir.file("delta.sql"), d.text);
  setup_logger_in(dir.path());
  testing::CapturedLog console;
  DeltaCounts s = process_sql_delta(dir.file("delta.sql"), dir.file("out.txt"), HashType::kMd5,
                                    OutputFormat::kText, RunContext());
  std::vector<std::string> msgs = console.messages();
  ASSERT_GE(msgs.size(), 5u);
  EXPECT_EQ(msgs[0], "NSRL Source Detected: SQL (.sql)");
  EXPECT_EQ(msgs[1], fmt::format(
      "Estimated progress total from file line count: {} lines (estimated)", d.line_feeds));
  EXPECT_EQ(msgs[msgs.size() - 3],
            fmt::format("Processing complete: {} lines processed (100.00%)", d.lines));
  EXPECT_EQ(read_file(dir.file("out.txt")), d.list);
  EXPECT_EQ(s.encountered, d.encountered);
  EXPECT_EQ(s.unique, d.unique);
  EXPECT_EQ(s.passed_over, d.passed_over);
}

// Runs the extraction with `threads` workers (QUORVANE_THREADS), into `out`. The stretches are
// cut from the file's size and the thread count: the more threads, the more stretches.
DeltaCounts extract_with(const std::string& in, const std::string& out, OutputFormat format,
                         unsigned threads) {
  testing::set_environment("QUORVANE_THREADS", std::to_string(threads).c_str());
  DeltaCounts c;
  try {
    c = process_sql_delta(in, out, HashType::kMd5, format, RunContext());
  } catch (...) {
    testing::set_environment("QUORVANE_THREADS", nullptr);
    throw;
  }
  testing::set_environment("QUORVANE_THREADS", nullptr);
  return c;
}

// One thread, two, and more threads than processors, over stretches from a few lines to many
// (the more threads, the smaller the stretches): the same bytes in both formats, the same
// counts and the same log.
TEST(DeltaExtraction, AnyThreadCountAndStretchSizeGivesTheSameResult) {
  const Delta d = make_delta();
  TempDir dir;
  testing::write_file(dir.file("delta.sql"), d.text);
  setup_logger_in(dir.path());
  std::string json;
  std::vector<std::string> first_log;
  for (unsigned threads : {1u, 2u, 3u, 8u, 16u, 64u}) {
    {
      SCOPED_TRACE(fmt::format("{} threads", threads));
      testing::CapturedLog console;
      DeltaCounts s = extract_with(dir.file("delta.sql"), dir.file("out.txt"), OutputFormat::kText,
                                   threads);
      EXPECT_TRUE(read_file(dir.file("out.txt")) == d.list);
      EXPECT_EQ(s.encountered, d.encountered);
      EXPECT_EQ(s.unique, d.unique);
      EXPECT_EQ(s.passed_over, d.passed_over);
      std::vector<std::string> msgs = console.messages();
      msgs.erase(std::remove_if(msgs.begin(), msgs.end(),
                                [](const std::string& m) { return m.rfind("Processed ", 0) == 0; }),
                 msgs.end());
      if (first_log.empty()) first_log = msgs;
      EXPECT_EQ(msgs, first_log);

      extract_with(dir.file("delta.sql"), dir.file("out.json"), OutputFormat::kJson, threads);
      if (json.empty()) json = read_file(dir.file("out.json"));
      EXPECT_TRUE(read_file(dir.file("out.json")) == json);
    }
  }
  EXPECT_NE(json.find(fmt::format("\"MediaID\": {},", d.unique)), std::string::npos);
}

// Damaged deltas (bytes overwritten with line ends, quotes, commas, parentheses, NUL and
// non-ASCII; ranges cut out or copied elsewhere) give every thread count the one-thread result:
// the same bytes and counts, or the same failure.
TEST(DeltaExtraction, DamagedDeltasGiveEveryThreadCountTheOneThreadResult) {
  const std::string base = make_delta().text.substr(0, size_t{2} << 20);
  TempDir dir;
  setup_logger_in(dir.path());
  const char bytes[] = {'\n', '\r', '\'', ',', '(', ')', ' ', 'A', '\0', '\xFF', '\xEF'};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937_64 rng(seed);
    std::string text = base;
    for (int i = 0; i < 200; ++i) text[rng() % text.size()] = bytes[rng() % sizeof bytes];
    for (int i = 0; i < 4; ++i) {
      size_t at = rng() % text.size(), n = rng() % 5000;
      if (rng() % 2) {
        text.erase(at, n);
      } else {
        text.insert(rng() % text.size(), text.substr(at, n));
      }
    }
    testing::write_file(dir.file("damaged.sql"), text);
    struct Result {
      std::string out, failure;
      uint64_t encountered = 0, unique = 0, passed_over = 0;
    };
    auto run = [&](unsigned threads) {
      Result r;
      try {
        testing::CapturedLog console;
        DeltaCounts c = extract_with(dir.file("damaged.sql"), dir.file("out.txt"),
                                     OutputFormat::kText, threads);
        r = {read_file(dir.file("out.txt")), "", c.encountered, c.unique, c.passed_over};
      } catch (const std::exception& e) {
        r.failure = e.what();
      }
      return r;
    };
    const Result one = run(1);
    if (one.failure.empty()) ASSERT_GT(one.unique, 100u) << "seed " << seed;  // still a delta
    for (unsigned threads : {3u, 16u}) {
      SCOPED_TRACE(fmt::format("seed {}, {} threads", seed, threads));
      const Result r = run(threads);
      EXPECT_EQ(r.failure, one.failure);
      EXPECT_TRUE(r.out == one.out);
      EXPECT_EQ(r.encountered, one.encountered);
      EXPECT_EQ(r.unique, one.unique);
      EXPECT_EQ(r.passed_over, one.passed_over);
    }
  }
}

// A byte-order mark before the first line, a data line whose file name holds a CR, changes
// nothing, whatever the number of threads (StretchReader's tests end stretches inside the mark
// too): the same bytes in both formats, the same counts and the same log as without it.
TEST(DeltaExtraction, AByteOrderMarkAtTheStartChangesNothing) {
  std::string text = "INSERT INTO FILE(md5,file_name) VALUES('AA','a\rb');\r";
  for (int i = 0; i < 40; ++i) {
    text += fmt::format("INSERT INTO FILE(md5) VALUES('{:02X}');{}", i % 30, i % 3 ? "\n" : "\r\n");
  }
  TempDir dir;
  testing::write_file(dir.file("plain.sql"), text);
  testing::write_file(dir.file("bom.sql"), "\xEF\xBB\xBF" + text);
  setup_logger_in(dir.path());
  auto messages = [](testing::CapturedLog& console) {
    std::vector<std::string> msgs = console.messages();
    msgs.erase(std::remove_if(msgs.begin(), msgs.end(),
                              [](const std::string& m) { return m.rfind("Processed ", 0) == 0; }),
               msgs.end());
    return msgs;
  };
  for (unsigned threads : {1u, 2u, 16u}) {
    {
      SCOPED_TRACE(fmt::format("{} threads", threads));
      for (OutputFormat format : {OutputFormat::kText, OutputFormat::kJson}) {
        std::string out[2];
        std::vector<std::string> log[2];
        DeltaCounts counts[2];
        for (int bom = 0; bom < 2; ++bom) {
          testing::CapturedLog console;
          counts[bom] = extract_with(dir.file(bom ? "bom.sql" : "plain.sql"), dir.file("out"),
                                     format, threads);
          out[bom] = read_file(dir.file("out"));
          log[bom] = messages(console);
        }
        EXPECT_EQ(out[1], out[0]);
        EXPECT_EQ(log[1], log[0]);
        EXPECT_EQ(counts[1].encountered, 41u);
        EXPECT_EQ(counts[1].unique, 31u);
        if (format == OutputFormat::kText) {
          EXPECT_EQ(out[0].substr(0, 6), "AA\n00\n");
        }
      }
    }
  }
}

// A first stretch that takes long to parse (one data line over eight stretches) holds the first
// appearance of hashes that later stretches, parsed long before it, repeat: they are still
// written at their first appearance, once.
TEST(DeltaExtraction, FirstAppearanceInASlowEarlierStretchComesFirst) {
  std::string text = "INSERT INTO FILE(file_name,md5) VALUES('" + std::string(1 << 19, 'n') +
                     "','AA');\n";
  std::string want = "AA\n";
  for (int i = 0; i < 20000; ++i) {
    std::string fresh = fmt::format("{:032X}", i + 1);
    text += "INSERT INTO FILE(md5) VALUES('" + fresh + "');\nINSERT INTO FILE(md5) VALUES('AA');\n";
    want += fresh + "\n";
  }
  TempDir dir;
  testing::write_file(dir.file("delta.sql"), text);
  setup_logger_in(dir.path());
  testing::CapturedLog console;
  DeltaCounts s = extract_with(dir.file("delta.sql"), dir.file("out.txt"), OutputFormat::kText, 8);
  EXPECT_TRUE(read_file(dir.file("out.txt")) == want);
  EXPECT_EQ(s.encountered, 40001u);
  EXPECT_EQ(s.unique, 20001u);
}

}  // namespace
}  // namespace quorvane
