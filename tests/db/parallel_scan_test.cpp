// The split scan on generated releases when the system refuses its reader threads: each start
// refused in turn, and every one, reads what one thread reads, only with fewer readers (none
// left: the caller's thread reads).
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "db/export_query.h"
#include "db/split/split_scan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "tests/db/generated_releases.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"
#include "util/hash_type.h"
#include "util/run_context.h"

namespace quorvane {
namespace {

using testing::FaultEnv;
using Op = FaultEnv::Op;

constexpr unsigned kReaders = 4;

// Every row of `rows`, each as its kind and its bytes, in order.
std::string read_all(RowSource& rows) {
  std::string all;
  for (RowBatch batch; rows.next(&batch);) {
    for (const Row& row : batch.rows) {
      all += static_cast<char>('0' + row.kind);
      all += std::to_string(row.size + row.key_size) + ':';
      all.append(row.data ? row.data : "", row.size + row.key_size);
    }
  }
  return all;
}

class RefusedReaders : public testing::GeneratedReleases<30000, 3> {};

TEST_F(RefusedReaders, ReadWhatOneThreadReads) {
  struct Case {
    const char* kind;
    const char* view;
    bool dedup;
  } cases[] = {
      {"minimal", "DISTINCT_HASH", false},
      {"full", "FILE", false},
      {"full", "FILE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} dedup {}", c.kind, c.dedup));
    const std::string path = release(c.kind);
    SqliteConnection db(path, SqliteConnection::Access::kImmutable);
    ExportQuery q = choose_export_query(db.get(), c.view, hash_view_column(HashType::kMd5),
                                        c.dedup);
    std::optional<ScanSplit> split = plan_scan_split(db.get(), q);
    ASSERT_TRUE(split.has_value()) << q.sql;
    SqliteStatement st(db.get(), q.sql);
    StatementRows one_thread(&st, q.column);
    const std::string expected = read_all(one_thread);
    ASSERT_FALSE(expected.empty());

    // The nth start refused (n = kReaders + 1: none), then every start refused.
    for (int n = 1; n <= static_cast<int>(kReaders) + 2; ++n) {
      SCOPED_TRACE(n);
      FaultEnv env;
      const bool all = n == static_cast<int>(kReaders) + 2;
      if (all) {
        env.fail_from(Op::kThread, 1, EAGAIN);
      } else {
        env.fail(Op::kThread, n, EAGAIN);
      }
      RunContext run;
      run.env = &env;
      std::unique_ptr<RowSource> rows =
          start_split_scan(path, SqliteConnection::Access::kImmutable, q, *split, kReaders, run);
      ASSERT_TRUE(rows);
      // The starts stop at the one refused: the readers are those started before it.
      EXPECT_EQ(env.calls(Op::kThread), all ? 1 : std::min<int>(n, kReaders));
      EXPECT_TRUE(read_all(*rows) == expected) << "other rows than one thread reads";
    }
  }
}

}  // namespace
}  // namespace quorvane
