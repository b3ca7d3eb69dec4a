// Cutting an export's scan into ranges: the ranges read back the whole query, row for row, and
// no split is offered where a range's query could read differently.
#include "db/split/scan_split.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "db/split/btree_walk.h"
#include "db/split/split_scan.h"
#include "db/export_query.h"
#include "db/sqlite/sqlite_db.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;

// Every row of `st` (all columns, "|"-joined), bindings already made.
std::vector<std::string> rows_of(sqlite3_stmt* st) {
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      // A NULL gets a text of its own, so it does not compare equal to an empty string: the
      // columns 1 and NULL give "1|<null>".
      row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    rows.push_back(row);
  }
  return rows;
}

// Binds the range bound of a stretch that begins after the separator `key`.
void bind(sqlite3_stmt* st, int i, const TreeKey& key, bool by_rowid) {
  if (by_rowid) {
    // A separator in a table's tree is the largest rowid to its left, so the next stretch begins
    // one above it. For separator 500 the bound is 501, and the same 501 closes the range before
    // and opens the range after: the two meet without a gap or an overlap only if one of them
    // alone includes it.
    sqlite3_bind_int64(st, i, key.integer + 1);
  } else {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on how long
    // the key lives.
    sqlite3_bind_text(st, i, key.bytes.data(), static_cast<int>(key.bytes.size()), SQLITE_TRANSIENT);
  }
}

void generate(const std::string& kind, const std::string& layout, int rows,
              const std::string& out) {
  // ASSERT_EQ can stand only in a function returning void, so the release is handed over through
  // the path `out`.
  testing::RunResult r = testing::run_program(
      GENRELEASE_EXE, {"--kind", kind, "--rows", std::to_string(rows), "--seed", "3",
                       "--layout", layout, "--out", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The generated releases, both layouts: the walk cuts the scan into many stretches, and the
// range queries bound at the stretches' ends return exactly the whole query's rows in order.
TEST(ScanSplit, RangesAtTheWalksEndsReadTheWholeQuery) {
  // Both ways of cutting are covered: the minimal release is cut by the key of an index, the full
  // one by rowid. The random layout is there for both, and the last case adds the scan that
  // replaces DISTINCT.
  struct Case {
    const char* kind;
    const char* layout;
    const char* view;
    int column;
    bool dedup;
    bool by_rowid;
  } cases[] = {
      {"minimal", "key", "DISTINCT_HASH", 2, false, false},
      {"minimal", "random", "DISTINCT_HASH", 2, false, false},
      {"full", "key", "FILE", 2, false, true},
      {"full", "random", "FILE", 1, false, true},
      {"full", "random", "FILE", 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} column {} dedup {}", c.kind, c.layout, c.column, c.dedup));
    TempDir dir;
    std::string path = dir.file("r.db");
    generate(c.kind, c.layout, 20000, path);
    SqliteConnection db(path, SqliteConnection::Access::kImmutable);
    ExportQuery q = choose_export_query(db.get(), c.view, c.column, c.dedup);
    std::optional<ScanSplit> split = plan_scan_split(db.get(), q);
    ASSERT_TRUE(split.has_value()) << q.sql;
    EXPECT_EQ(split->by_rowid, c.by_rowid);

    std::unique_ptr<platform::ReadFile> file = platform::Env::system().open_read(path);
    ASSERT_TRUE(file);
    // The third argument says whether the tree is an index, which holds exactly when the split is
    // not by rowid.
    BtreeWalk walk(*file, split->root, !split->by_rowid);
    ASSERT_TRUE(walk.splittable());
    std::vector<TreeKey> ends;
    PartLeaves stretch;
    size_t leaves = 0;
    // Stretches of eight leaves are asked for, far smaller than an export needs, to get many cuts
    // from a small release. The last stretch has no end, so n ends stand for n + 1 ranges.
    while (walk.next(8, &stretch)) {
      leaves += stretch.leaves.size();
      if (!stretch.end) break;
      ends.push_back(*stretch.end);
    }
    // Five ends give six ranges: the first, four in the middle and the last. With fewer, the
    // middle query would hardly be tried.
    ASSERT_GE(ends.size(), 5u);
    // The stretch without an end adds its own leaves, hence strictly more: with 5 ends, over 40
    // leaves.
    EXPECT_GT(leaves, 8 * ends.size());

    SqliteStatement whole(db.get(), q.sql);
    std::vector<std::string> expected = rows_of(whole.get());
    ASSERT_GT(expected.size(), 10000u);

    std::vector<std::string> joined;
    // Bounds go by number, 1 for the lower and 2 for the upper, in all three queries. The first
    // query therefore has to call its only bound ?2, though it has no ?1.
    auto read = [&](const std::string& sql, const TreeKey* lo, const TreeKey* hi) {
      SqliteStatement st(db.get(), sql);
      if (lo) bind(st.get(), 1, *lo, split->by_rowid);
      if (hi) bind(st.get(), 2, *hi, split->by_rowid);
      std::vector<std::string> part = rows_of(st.get());
      joined.insert(joined.end(), part.begin(), part.end());
    };
    // The ranges are read in key order and simply joined. With ends a, b and c that is: up to a, a
    // to b, b to c, and from c on.
    read(split->first_sql, nullptr, &ends.front());
    for (size_t i = 0; i + 1 < ends.size(); ++i) read(split->middle_sql, &ends[i], &ends[i + 1]);
    read(split->last_sql, &ends.back(), nullptr);
    // Comparing the lists in order catches a row lost at a cut, a row read on both sides of it,
    // and a range that returns its rows in another order.
    EXPECT_EQ(joined, expected);
  }
}

// A split only where each range's query is the whole query restricted to the range; the
// export reads with one thread where a range's query could read differently.
TEST(ScanSplit, OnlyWhereEveryRangeReadsLikeTheWhole) {
  const std::string minimal_view =
      "CREATE VIEW DISTINCT_HASH AS SELECT DISTINCT sha256, sha1, md5, crc32 FROM FILE;";
  // Only the definition of the leading key column varies, so a refusal can be put down to it. The
  // text passed in must name the column sha256, since the primary key refers to it.
  auto minimal = [&](const std::string& key_column) {
    return "CREATE TABLE FILE (" + key_column +
           ", sha1 VARCHAR NOT NULL, md5 VARCHAR NOT NULL, crc32 VARCHAR NOT NULL, "
           "file_name VARCHAR NOT NULL, PRIMARY KEY (sha256, sha1, md5, crc32, file_name));" +
           minimal_view;
  };
  const std::string table =
      "CREATE TABLE M (sha256 VARCHAR, sha1 VARCHAR, md5 VARCHAR, n INTEGER);"
      "CREATE TABLE P (id INTEGER PRIMARY KEY, pkg INTEGER);";
  auto full = [&](const std::string& view_body) {
    return table + "CREATE VIEW FILE AS " + view_body + ";";
  };
  // Several refusals follow from what a range would do. A NULL key meets neither a lower nor an
  // upper bound, so its row would drop out of every range. LIMIT 5 would apply to each range, so
  // three ranges could return 15 rows. A group with rows in two ranges would come out twice.
  struct Case {
    const char* name;
    std::string schema;
    const char* view;
    bool dedup;
    // Cases that leave this out expect no split.
    bool split = false;
  } cases[] = {
      {"minimal release", testing::minimal_schema_sql(), "DISTINCT_HASH", false, true},
      {"full release", testing::full_schema_sql(), "FILE", false, true},
      {"full release --dedup", testing::full_schema_sql(), "FILE", true, true},
      {"minimal shape", minimal("sha256 VARCHAR NOT NULL"), "DISTINCT_HASH", false, true},
      {"plain view", full("SELECT sha256, sha1, md5 FROM M"), "FILE", false, true},
      {"plain view with WHERE", full("SELECT sha256, sha1, md5 FROM M WHERE n = 1 OR n = 2"),
       "FILE", false, true},
      {"minimal key column may be NULL", minimal("sha256 VARCHAR"), "DISTINCT_HASH", false},
      {"minimal key column compared without case",
       minimal("sha256 VARCHAR NOT NULL COLLATE NOCASE"), "DISTINCT_HASH", false},
      {"minimal key column holds numbers", minimal("sha256 INTEGER NOT NULL"), "DISTINCT_HASH",
       false},
      {"minimal key in descending order",
       "CREATE TABLE FILE (sha256 VARCHAR NOT NULL, sha1 VARCHAR NOT NULL, md5 VARCHAR NOT "
       "NULL, crc32 VARCHAR NOT NULL, file_name VARCHAR NOT NULL, "
       "PRIMARY KEY (sha256 DESC, sha1, md5, crc32, file_name));" +
           minimal_view,
       "DISTINCT_HASH", false},
      {"full view with DISTINCT", full("SELECT DISTINCT sha256, sha1, md5 FROM M"), "FILE", false},
      {"full view grouped", full("SELECT sha256, sha1, md5 FROM M GROUP BY n"), "FILE", false},
      {"full view ordered", full("SELECT sha256, sha1, md5 FROM M ORDER BY md5"), "FILE", false},
      {"full view limited", full("SELECT sha256, sha1, md5 FROM M LIMIT 5"), "FILE", false},
      {"full view compound",
       full("SELECT sha256, sha1, md5 FROM M UNION ALL SELECT sha256, sha1, md5 FROM M"), "FILE",
       false},
      {"full view with a column list",
       table + "CREATE VIEW FILE(a, b, c) AS SELECT sha256, sha1, md5 FROM M;", "FILE", false},
      {"full view over a subquery",
       full("SELECT sha256, sha1, md5 FROM (SELECT * FROM M WHERE n > 0)"), "FILE", false},
      {"full view joined through an automatic index",
       full("SELECT M.sha256, M.sha1, M.md5 FROM P CROSS JOIN M WHERE M.n = P.pkg"), "FILE",
       false},
      {"full view over a WITHOUT ROWID table",
       "CREATE TABLE M (sha256 VARCHAR PRIMARY KEY, sha1 VARCHAR, md5 VARCHAR) WITHOUT ROWID;"
       "CREATE VIEW FILE AS SELECT sha256, sha1, md5 FROM M;",
       "FILE", false},
      {"full --dedup where DISTINCT must run as written",
       table + "CREATE INDEX M_md5 ON M(md5);" +
           "CREATE VIEW FILE AS SELECT sha256, sha1, md5 FROM M;",
       "FILE", true},
  };
  // The schemas written out here insert no rows, so their answers come from the schema and
  // SQLite's plans, not from the data.
  for (const Case& c : cases) {
    TempDir dir;
    testing::make_database(dir.file("x.db"), c.schema);
    SqliteConnection db(dir.file("x.db"), SqliteConnection::Access::kImmutable);
    // The split is planned for the query actually chosen, so --dedup can be split only where a
    // plain scan stands in for DISTINCT. The index on md5 in the last case prevents that.
    ExportQuery q = choose_export_query(db.get(), c.view, 2, c.dedup);
    EXPECT_EQ(plan_scan_split(db.get(), q).has_value(), c.split) << c.name << ": " << q.sql;
  }
}

// The view rewrite: what SQLite returns for the rewritten SELECT is the view's rows that meet
// the condition, whatever comments, strings and operators the view holds.
TEST(ViewSelectWithCondition, KeepsTheViewsMeaning) {
  // The rows go into an empty table in order, so each rowid equals its `a`. The expected query
  // below relies on this when it joins the view back to t.
  const char* kTable =
      "CREATE TABLE t (a INTEGER, b TEXT);"
      "INSERT INTO t VALUES (1,'x'),(2,'where'),(3,'y'),(4,'x'),(5,'group by'),(6,'z');";
  // Keywords hide in comments, strings and a quoted alias, where they must not count as clauses.
  // The view with OR needs its own condition kept together: its rows in the range are 2 and 4, but
  // since AND binds tighter, adding the range without parentheses would let row 1 in through b =
  // 'x'.
  const char* views[] = {
      "CREATE VIEW v AS SELECT a, b FROM t",
      "CREATE VIEW v AS SELECT a, b FROM t WHERE b = 'x' OR b = 'where'",
      "CREATE VIEW v AS SELECT a, b FROM t -- trailing comment",
      "CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 -- a comment with WHERE b = 'q'",
      "CREATE VIEW v AS /* ORDER BY a LIMIT 1 */ SELECT a, b FROM t WHERE b <> 'group by'",
      "CREATE VIEW \"v\" AS SELECT a, \"b\" FROM t AS \"where\" WHERE \"where\".a IN (1, 2, 5)",
      "CREATE VIEW v AS SELECT a, b FROM t WHERE b IN (SELECT b FROM t WHERE a < 3)",
  };
  const std::string condition = "t.rowid >= 2 AND t.rowid < 6";
  for (const char* view : views) {
    TempDir dir;
    testing::make_database(dir.file("x.db"), std::string(kTable) + view + ";");
    SqliteConnection db(dir.file("x.db"), SqliteConnection::Access::kImmutable);
    std::string create_sql;
    {
      // The rewrite gets the text SQLite stored, not the literal above. It is copied into a string
      // because the column's pointer does not outlive the statement.
      SqliteStatement st(db.get(), "SELECT sql FROM sqlite_schema WHERE name = 'v';");
      ASSERT_TRUE(st.step());
      create_sql = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    }
    std::string alias_condition = condition;
    // Once FROM gives t an alias, the name t no longer resolves in that SELECT, so the condition
    // has to use the alias.
    if (create_sql.find("AS \"where\"") != std::string::npos) {
      alias_condition = "\"where\".rowid >= 2 AND \"where\".rowid < 6";
    }
    std::optional<std::string> select = view_select_with_condition(create_sql, alias_condition);
    ASSERT_TRUE(select.has_value()) << view;
    // The line break ends a "--" comment left at the end of the SELECT, which would otherwise
    // swallow the closing parenthesis.
    SqliteStatement got(db.get(), "SELECT * FROM (" + *select + "\n);");
    // Here the view runs untouched and the condition is applied from outside, through the join on
    // the unique `a`. The rewritten SELECT has no ORDER BY, so it must return rowid order by its
    // scan alone.
    SqliteStatement want(db.get(), "SELECT v.* FROM v JOIN t ON t.a = v.a WHERE " + condition +
                                        " ORDER BY t.rowid;");
    std::vector<std::string> got_rows = rows_of(got.get());
    EXPECT_EQ(got_rows, rows_of(want.get())) << view << "\n" << *select;
    // Two empty results would also be equal, so each view must have rows in the range.
    EXPECT_FALSE(got_rows.empty()) << view;
  }
}

TEST(ViewSelectWithCondition, RefusesWhatARowidRangeWouldChange) {
  // Some of these would change meaning when cut: a running count would start again at 1 in each
  // range. Others are text the rewrite must not try to read: an unclosed string or parenthesis, a
  // second statement, a body that is not a plain SELECT.
  const char* refused[] = {
      "CREATE VIEW v AS SELECT DISTINCT a FROM t",
      "CREATE VIEW v AS SELECT ALL a FROM t",
      "CREATE VIEW v AS SELECT a FROM t GROUP BY a",
      "CREATE VIEW v AS SELECT a FROM t ORDER BY a",
      "CREATE VIEW v AS SELECT a FROM t LIMIT 3",
      "CREATE VIEW v AS SELECT a FROM t UNION SELECT a FROM u",
      "CREATE VIEW v AS SELECT a FROM t EXCEPT SELECT a FROM u",
      "CREATE VIEW v AS SELECT count(*) OVER (ORDER BY a) FROM t",
      "CREATE VIEW v(x) AS SELECT a FROM t",
      "CREATE VIEW v AS WITH w AS (SELECT a FROM t) SELECT a FROM w",
      "CREATE VIEW v AS SELECT a FROM t WHERE a = 1 AND b = 'unclosed",
      "CREATE VIEW v AS SELECT a FROM t; DROP TABLE t",
      "CREATE VIEW v AS SELECT a FROM (SELECT a FROM t",
      "CREATE VIEW v AS VALUES (1)",
  };
  // No database is opened: the refusal has to come from the text alone, and the tables t and u do
  // not exist.
  for (const char* sql : refused) {
    EXPECT_FALSE(view_select_with_condition(sql, "t.rowid < 5").has_value()) << sql;
  }
}

}  // namespace
}  // namespace quorvane
