// Release databases whose content does not fit the list, end to end: views without the
// chosen hash's column, and hash values holding a line break.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

struct ShortView {
  const char* name;
  const char* sql;
  const char* hash;
  std::vector<std::string> flags;
  const char* message;
};

void PrintTo(const ShortView& c, std::ostream* os) { *os << c.name; }

class ShortViews : public ::testing::TestWithParam<ShortView> {};

// Every row lacks the hash: the run fails naming the view and the position, before any output
// is made, instead of writing a blank line or null per row and reporting success.
TEST_P(ShortViews, FailNamingTheViewAndThePosition) {
  const ShortView& c = GetParam();
  for (const char* format : {"text", "json"}) {
    TempDir dir;
    make_database(dir.file("x.db"), std::string("CREATE TABLE t(a, b);"
                                                 "INSERT INTO t VALUES ('S1', 'H1'), ('S2', 'H2');") +
                                         c.sql);
    bool json = std::string(format) == "json";
    std::string out = json ? "out.json" : "out.txt";
    std::vector<std::string> args = {dir.file("x.db"), out, c.hash, format};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    BoundedRun run = run_bounded(args, dir.path());
    expect_failed_cleanly(run, c.message, dir.path(), dir.file(out), json);
    EXPECT_FALSE(file_exists(dir.file(out))) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, ShortViews,
    ::testing::Values(
        ShortView{"FileViewWithoutMd5", "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1 FROM t;",
                  "md5", {}, "View FILE has no column at position 2 (the md5 hash): it has 2 columns."},
        ShortView{"DistinctHashViewWithoutSha1", "CREATE VIEW DISTINCT_HASH AS SELECT a AS sha256 FROM t;",
                  "sha1", {}, "View DISTINCT_HASH has no column at position 1 (the sha1 hash): it has 1 columns."},
        ShortView{"FileViewWithoutMd5Dedup", "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1 FROM t;",
                  "md5", {"--dedup"}, "Unable to determine hash column name for dedup query."}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineBreakCase {
  const char* name;
  bool full;  // FILE view de-duplicated, else DISTINCT_HASH
  const char* format;
};

void PrintTo(const LineBreakCase& c, std::ostream* os) { *os << c.name; }

class LineBreakHashes : public ::testing::TestWithParam<LineBreakCase> {};

// A hash holding a line feed or a carriage return is passed over and not counted, so the
// summary's count is the number of lines (or items) written; one warning says how many.
TEST_P(LineBreakHashes, ArePassedOverCountedAndReportedOnce) {
  const LineBreakCase& c = GetParam();
  bool json = std::string(c.format) == "json";
  TempDir dir;
  std::string view = c.full ? "FILE" : "DISTINCT_HASH";
  make_database(dir.file("x.db"),
                "CREATE TABLE t(sha256, sha1, md5);"
                "INSERT INTO t VALUES ('S', 'H', 'AAAA'), ('S', 'H', 'BB' || char(10) || 'CC'), "
                "('S', 'H', 'DDDD'), ('S', 'H', 'EE' || char(13)), ('S', 'H', 'BB' || char(10) || 'CC'), "
                "('S', 'H', 'FFFF');"
                "CREATE VIEW " + view + " AS SELECT sha256, sha1, md5 FROM t;");
  std::string out = json ? "out.json" : "out.txt";
  std::vector<std::string> args = {dir.file("x.db"), out, "md5", c.format};
  if (c.full) args.push_back("--dedup");
  BoundedRun run = run_bounded(args, dir.path());
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
  // De-duplicated, the repeated value is met once; the plain view meets it twice.
  int passed_over = c.full ? 2 : 3;
  std::vector<std::string> msgs = log_messages(run.r.out);
  std::vector<std::string> levels = log_levels(run.r.out);
  std::vector<std::string> warnings;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (levels[i] == "WARNING") warnings.push_back(msgs[i]);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"Passed over " + std::to_string(passed_over) +
                                               " hashes holding a line break."});
  EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 3, 'view': '" + view + "'}");
  std::string written = read_file(dir.file(out));
  if (json) {
    EXPECT_NE(written.find("\"MediaID\": 3,"), std::string::npos) << written;
    EXPECT_EQ(written.find("\"MediaID\": 4,"), std::string::npos) << written;
    EXPECT_EQ(written.find("\\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("\\r"), std::string::npos) << written;
  } else {
    EXPECT_EQ(written, "AAAA\nDDDD\nFFFF\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, LineBreakHashes,
    ::testing::Values(LineBreakCase{"MinimalText", false, "text"},
                      LineBreakCase{"MinimalJson", false, "json"},
                      LineBreakCase{"FullDedupText", true, "text"},
                      LineBreakCase{"FullDedupJson", true, "json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
