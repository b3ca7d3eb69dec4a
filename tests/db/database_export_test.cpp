// Pieces of the database export: header test, estimate, view detection, column names.
#include "db/database_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/export_query.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/env.h"
#include "report/failure.h"
#include "tests/support/capture_log.h"
#include "tests/support/forwarding_env.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;

// The system's files, but every path has the size given: the estimate reads only that.
class SizedEnv final : public testing::ForwardingEnv {
 public:
  explicit SizedEnv(uint64_t size) : size_(size) {}
  bool path_info(const std::string& path, platform::FileInfo* info) override {
    // The real lookup goes first, so a path that does not exist still fails; only the size of a
    // found one is replaced.
    if (!ForwardingEnv::path_info(path, info)) return false;
    info->size = size_;
    return true;
  }

 private:
  const uint64_t size_;
};

// An empty file still counts as 1 row. The counts are not multiples of each other: 32 times
// 2742153 is 87748896, 37 below the 87748933 expected at 32 GiB, so a new case cannot be had by
// scaling another one.
TEST(RowEstimate, WorkedValues) {
  TempDir dir;
  std::string path = dir.file("release.db");
  // SizedEnv asks the real file system first, so the file must exist; its own size does not
  // matter.
  testing::write_file(path, "");
  struct Case {
    uint64_t bytes;
    double gb;
    uint64_t full, minimal;
  } cases[] = {
      {1024, 0.00, 2, 1},
      {104857600, 0.10, 267788, 97595},
      {1073741824, 1.00, 2742153, 999378},
      {34359738368, 32.00, 87748933, 31980138},
      {0, 0.00, 1, 1},
  };
  for (const Case& c : cases) {
    SizedEnv env(c.bytes);
    RowEstimate full = estimate_total_rows_from_filesize(path, false, env);
    RowEstimate minimal = estimate_total_rows_from_filesize(path, true, env);
    EXPECT_EQ(full.total, c.full) << c.bytes;
    EXPECT_EQ(minimal.total, c.minimal) << c.bytes;
    ASSERT_TRUE(full.size_gb.has_value());
    // The unit is 2^30 bytes and the table gives two decimals: 104857600 bytes make 0.0977, which
    // the tolerance accepts for 0.10.
    EXPECT_NEAR(*full.size_gb, c.gb, 0.005);
  }
}

// An empty file also gives 1 row, so the absent size_gb is what tells an unreadable size from a
// size of 0.
TEST(RowEstimate, UnreadableSizeGivesOneAndNoSize) {
  RowEstimate e = estimate_total_rows_from_filesize("/nonexistent/x.db", false);
  EXPECT_EQ(e.total, 1u);
  EXPECT_FALSE(e.size_gb.has_value());
}

TEST(HeaderTest, OnlyTheExactSixteenByteHeaderCounts) {
  TempDir dir;
  // The length is given because the sixteenth byte is the NUL: without it the string would stop at
  // 15 bytes, which is the content of the "short" case.
  std::string header("SQLite format 3\0", 16);
  struct Case {
    const char* name;
    std::string content;
    bool expected;
  } cases[] = {
      {"db", header + "rest of page", true},
      {"exact", header, true},
      {"short", header.substr(0, 15), false},
      {"no-nul", "SQLite format 3 and more", false},
      {"empty", "", false},
      {"text", "BEGIN TRANSACTION;\n", false},
  };
  for (const Case& c : cases) {
    testing::write_file(dir.file(c.name), c.content);
    EXPECT_EQ(is_sqlite_file(dir.file(c.name)), c.expected) << c.name;
  }
  EXPECT_FALSE(is_sqlite_file(dir.path())) << "a folder";
  EXPECT_FALSE(is_sqlite_file(dir.file("missing")));
#if !defined(_WIN32)  // Windows has no FIFOs in its file system
  // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open in
  // is_sqlite_file would stall the test here instead of failing it.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(is_sqlite_file(dir.file("fifo"))) << "a FIFO without a writer must not hang";
#endif
}

// SQL reads a doubled quote inside a quoted identifier as one quote; left single, the name a"b
// would end after the a. Letter case is kept.
TEST(QuoteIdentifier, DoublesInnerQuotes) {
  EXPECT_EQ(quote_identifier("md5"), "\"md5\"");
  EXPECT_EQ(quote_identifier("MD5"), "\"MD5\"");
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

struct ViewCase {
  const char* sql;
  const char* expected;  // nullptr: no view
  const char* log;
};

// A name counts only for a view spelt exactly so: tables called FILE and DISTINCT_HASH are passed
// over, and so is a view called file, though SQLite itself matches names without regard to case.
TEST(ViewDetection, MinimalWinsAndOnlyViewsCount) {
  ViewCase cases[] = {
      {"CREATE TABLE t(a); CREATE VIEW DISTINCT_HASH AS SELECT a FROM t;", "DISTINCT_HASH",
       "NSRL DB Style Detected: Minimal"},
      {"CREATE TABLE t(a); CREATE VIEW FILE AS SELECT a FROM t;", "FILE",
       "NSRL DB Style Detected: Full"},
      {"CREATE TABLE t(a); CREATE VIEW FILE AS SELECT a FROM t; "
       "CREATE VIEW DISTINCT_HASH AS SELECT a FROM t;",
       "DISTINCT_HASH", "NSRL DB Style Detected: Minimal"},
      {"CREATE TABLE FILE(a); CREATE TABLE DISTINCT_HASH(a);", nullptr, nullptr},
      {"CREATE TABLE t(a); CREATE VIEW file AS SELECT a FROM t;", nullptr, nullptr},
  };
  for (const ViewCase& c : cases) {
    TempDir dir;
    testing::make_database(dir.file("x.db"), c.sql);
    SqliteConnection db(dir.file("x.db"));
    // Capturing starts once the database is open, and the check below compares the whole list, so
    // get_view_name has to log exactly one entry.
    testing::CapturedLog console;
    if (c.expected) {
      EXPECT_EQ(get_view_name(db.get()), c.expected) << c.sql;
      EXPECT_EQ(console.messages(), std::vector<std::string>{c.log});
    } else {
      try {
        get_view_name(db.get());
        ADD_FAILURE() << "found a view in: " << c.sql;
      } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "Neither 'DISTINCT_HASH' nor 'FILE' view found in the database.");
      }
    }
  }
}

// The index counts from 0 and the answer is the view's alias, not the table's column: 2 in FILE
// gives MD5, not c. TWO has only columns 0 and 1, so 2 fails there.
TEST(HashColumnName, ReadsTheViewsOwnNameOrFails) {
  TempDir dir;
  testing::make_database(dir.file("x.db"),
                         "CREATE TABLE m(a,b,c); "
                         "CREATE VIEW FILE AS SELECT a AS SHA256, b AS SHA1, c AS MD5 FROM m; "
                         "CREATE VIEW TWO AS SELECT a AS sha256, b AS sha1 FROM m;");
  SqliteConnection db(dir.file("x.db"));
  EXPECT_EQ(get_hash_column_name_from_view(db.get(), "FILE", 2), "MD5");
  EXPECT_EQ(get_hash_column_name_from_view(db.get(), "FILE", 1), "SHA1");
  try {
    get_hash_column_name_from_view(db.get(), "TWO", 2);
    FAIL();
  } catch (const InvalidValueError& e) {
    EXPECT_STREQ(e.what(), "Unable to determine hash column name for dedup query.");
  }
}

TEST(TuningStatements, FailuresAreWarningsAndTheRestStillRun) {
  TempDir dir;
  testing::make_database(dir.file("x.db"), "CREATE TABLE t(a);");
  SqliteConnection db(dir.file("x.db"));
  // Inside an open write transaction the sync level cannot change; the others still apply.
  sqlite3_exec(db.get(), "BEGIN; INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
  testing::CapturedLog console;
  set_pragma(db.get());
  auto msgs = console.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "PRAGMA failed (pragma synchronous = normal;): Safety level may not be "
                     "changed inside a transaction");
  EXPECT_EQ(testing::log_levels(console.text())[0], "WARNING");
  // temp_store belongs to the connection, so it is read back through db; another connection would
  // report its own setting.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.get(), "pragma temp_store;", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 2) << "temp_store = memory";
  sqlite3_finalize(st);
}

}  // namespace
}  // namespace quorvane
