// When a plain scan with an in-memory set may stand in for SELECT DISTINCT.
#include "db/export_query.h"

#include <gtest/gtest.h>

#include "db/sqlite/sqlite_db.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

// The two queries differ only in DISTINCT, so a verdict can turn only on how the schema makes
// SQLite run them.
const char* kDistinct = "SELECT DISTINCT \"md5\" FROM FILE;";
const char* kScan = "SELECT \"md5\" FROM FILE;";

TEST(ScanCanReplaceDistinct, OnlyForTheSameLoopsAndBytewiseComparison) {
  struct Case {
    const char* name;
    std::string sql;
    bool expected;
  } cases[] = {
      {"full release schema", testing::full_schema_sql(), true},
      {"view over a plain table",
       "CREATE TABLE m(a,b,c); CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1, c AS md5 FROM m;",
       true},
      {"NOCASE column",
       "CREATE TABLE m(a,b,c COLLATE NOCASE); "
       "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1, c AS md5 FROM m;",
       false},
      {"index on the column (DISTINCT reads it in index order)",
       "CREATE TABLE m(a,b,c); CREATE INDEX m_c ON m(c); "
       "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1, c AS md5 FROM m;",
       false},
      {"UTF-16 database",
       "PRAGMA encoding='UTF-16le'; CREATE TABLE m(a,b,c); "
       "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1, c AS md5 FROM m;",
       false},
  };
  for (const Case& c : cases) {
    // A directory for each case: the schemas reuse the names m and FILE.
    testing::TempDir dir;
    testing::make_database(dir.file("x.db"), c.sql);
    SqliteConnection db(dir.file("x.db"));
    EXPECT_EQ(scan_can_replace_distinct(db.get(), kDistinct, kScan), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
