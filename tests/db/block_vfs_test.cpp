// The block-reading VFS returns what the default VFS returns, also after another connection
// has changed the file between two reads.
#include "db/split/block_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "db/sqlite/sqlite_db.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;

std::string all_rows(sqlite3* db, const std::string& sql) {
  SqliteStatement st(db, sql);
  std::string out;
  while (st.step()) {
    for (int i = 0; i < sqlite3_column_count(st.get()); ++i) {
      const unsigned char* t = sqlite3_column_text(st.get(), i);
      out += t ? reinterpret_cast<const char*>(t) : "<null>";
      out += '|';
    }
    out += '\n';
  }
  return out;
}

// Rows of about 300 bytes in a table and an index, pages of 1 KiB: a scan reads thousands of
// pages, in and out of blocks, to the file's last page.
std::string table_sql(int rows, const char* tag) {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS t (k TEXT, v TEXT);"
      "CREATE INDEX IF NOT EXISTS t_k ON t(k);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO t SELECT printf('%08d-{1}', (i * 7919) % {0}), "
      "printf('%.300c{1}%d', 'x', i) FROM n;",
      rows, tag);
}

TEST(BlockVfs, ReadsWhatTheDefaultVfsReads) {
  for (const char* mode : {"delete", "wal"}) {
    TempDir dir;
    std::string path = dir.file("x.db");
    testing::make_database(path, fmt::format("PRAGMA page_size = 1024; PRAGMA journal_mode = {};",
                                             mode) + table_sql(20000, "a"));
    SqliteConnection plain(path);
    SqliteConnection blocks(path, SqliteConnection::Access::kReadWrite, block_vfs());
    for (const char* sql : {"SELECT * FROM t;", "SELECT k FROM t ORDER BY k;",
                            "SELECT k, v FROM t WHERE k >= '00005000' ORDER BY k;"}) {
      std::string expected = all_rows(plain.get(), sql);
      ASSERT_GT(expected.size(), 1000u);
      EXPECT_EQ(all_rows(blocks.get(), sql), expected) << mode << ": " << sql;
    }
    SqliteConnection immutable(path, SqliteConnection::Access::kImmutable, block_vfs());
    EXPECT_EQ(all_rows(immutable.get(), "SELECT * FROM t;"), all_rows(plain.get(), "SELECT * FROM t;"))
        << mode;
  }
}

// A block read in one transaction is not served in the next one after another connection
// rewrote those pages (and, in WAL mode, checkpointed them into the file).
TEST(BlockVfs, SeesChangesMadeBetweenTransactions) {
  for (const char* mode : {"delete", "wal"}) {
    TempDir dir;
    std::string path = dir.file("x.db");
    // Table s is page 2: reading it leaves the block of the file's first pages in memory.
    testing::make_database(path, fmt::format("PRAGMA page_size = 1024; PRAGMA journal_mode = {};"
                                             "CREATE TABLE s (v TEXT);"
                                             "INSERT INTO s VALUES ('old 1'), ('old 2');",
                                             mode) + table_sql(3000, "a"));
    SqliteConnection blocks(path, SqliteConnection::Access::kReadWrite, block_vfs());
    std::string before = all_rows(blocks.get(), "SELECT * FROM t;");
    ASSERT_EQ(all_rows(blocks.get(), "SELECT * FROM s;"), "old 1|\nold 2|\n");
    {
      SqliteConnection writer(path);
      ASSERT_EQ(sqlite3_exec(writer.get(),
                             "UPDATE s SET v = replace(v, 'old', 'new');"
                             "UPDATE t SET v = upper(v) || 'changed' WHERE rowid % 3 = 0;"
                             "DELETE FROM t WHERE rowid % 5 = 0;"
                             "PRAGMA wal_checkpoint(TRUNCATE);",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    EXPECT_EQ(all_rows(blocks.get(), "SELECT * FROM s;"), "new 1|\nnew 2|\n") << mode;
    SqliteConnection plain(path);
    std::string after = all_rows(plain.get(), "SELECT * FROM t;");
    ASSERT_NE(after, before);
    EXPECT_EQ(all_rows(blocks.get(), "SELECT * FROM t;"), after) << mode;
  }
}

}  // namespace
}  // namespace quorvane
