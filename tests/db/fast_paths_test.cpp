// The fast paths engage on the releases the generator makes, with the SQLite this program is
// built with: the split scan for every plain export, and the plain scan that stands in for
// SELECT DISTINCT on a full release. Each rests on checks of SQLite's plans and bytecode; a
// SQLite that plans differently turns them off silently (the export stays right, only slower),
// so this test is what notices.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "db/export_query.h"
#include "db/split/split_scan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "tests/db/generated_releases.h"
#include "tests/support/test_support.h"
#include "util/hash_type.h"
#include "util/run_context.h"

namespace quorvane {
namespace {

class FastPaths : public testing::GeneratedReleases<20000, 5> {};

TEST_F(FastPaths, EngageOnGeneratedReleases) {
  struct Case {
    const char* kind;
    const char* view;
    HashType hash;
    bool dedup;
    bool distinct_stand_in;  // a plain scan replaces SELECT DISTINCT
  } cases[] = {
      {"minimal", "DISTINCT_HASH", HashType::kMd5, false, false},
      {"minimal", "DISTINCT_HASH", HashType::kSha1, false, false},
      {"full", "FILE", HashType::kMd5, false, false},
      {"full", "FILE", HashType::kSha1, false, false},
      {"full", "FILE", HashType::kMd5, true, true},
      {"full", "FILE", HashType::kSha1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} dedup {}", c.kind, hash_type_name(c.hash), c.dedup));
    const std::string path = release(c.kind);
    SqliteConnection db(path, SqliteConnection::Access::kImmutable);
    ExportQuery q = choose_export_query(db.get(), c.view, hash_view_column(c.hash), c.dedup);
    EXPECT_EQ(q.distinct_filter, c.distinct_stand_in) << q.sql;
    EXPECT_FALSE(q.sql.starts_with("SELECT DISTINCT")) << q.sql;

    std::optional<ScanSplit> split = plan_scan_split(db.get(), q);
    ASSERT_TRUE(split.has_value()) << "no split of " << q.sql;
    RunContext run;
    std::unique_ptr<RowSource> rows =
        start_split_scan(path, SqliteConnection::Access::kImmutable, q, *split, 4, run);
    ASSERT_TRUE(rows) << "the split scan did not start on " << q.sql;
    RowBatch batch;
    EXPECT_TRUE(rows->next(&batch));
    EXPECT_FALSE(batch.rows.empty());
  }
}

}  // namespace
}  // namespace quorvane
