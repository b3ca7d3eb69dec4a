// The value set that stands in for SELECT DISTINCT's temporary B-tree.
#include "db/distinct_scan.h"

#include <gtest/gtest.h>

#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

TEST(DistinctValues, ComparesLikeSqliteDistinct) {
  testing::TempDir dir;
  testing::make_database(dir.file("x.db"), "CREATE TABLE t(v);");
  SqliteConnection db(dir.file("x.db"));
  // A VALUES list has no column affinity, so each value reaches the set with its own type.
  SqliteStatement again(db.get(), "SELECT * FROM (VALUES('AB'),('ab'),('AB'),(1),(1.0),('1'),"
                                  "(X'31'),(X'31'),(NULL),(NULL),(0.5),(0.5),(-0.0),(0),"
                                  "('0123456789ABCDEF0123456789ABCDEF'),"
                                  "('0123456789ABCDEF0123456789ABCDEF'));");
  DistinctValues seen;
  std::vector<bool> got;
  std::string key;
  while (again.step()) got.push_back(seen.first(read_row(again.get(), 0, &key)));
  // In row order: 1.0 repeats 1 and 0 repeats -0.0, since numbers compare by value, while the text
  // '1' and the blob X'31' are both new although they hold the same byte. Text is case-sensitive,
  // and a second NULL is a repeat.
  std::vector<bool> expected = {true, true, false, true,  false, true, true, false,
                                true, false, true, false, true,  false, true, false};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(seen.size(), 9u);
}

}  // namespace
}  // namespace quorvane
