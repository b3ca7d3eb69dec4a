// Checks that quorvane_genrelease makes what the benchmarks and the demo rely on: databases
// whose views yield the promised rows, deltas with one INSERT per row that SQLite itself
// accepts, the same rows in a database and a delta of one seed, awkward names intact, and the
// random layout holding the key layout's rows with its pages out of key order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using quorvane::testing::make_database;
using quorvane::testing::read_file;
using quorvane::testing::run_program;
using quorvane::testing::RunResult;
using quorvane::testing::TempDir;

// Runs the generator program on small row counts and inspects what it leaves behind, through
// SQLite for databases and as plain text for deltas. Each test writes into its own temporary
// directory, then queries counts, hash shapes and names, or compares two generated files with each
// other. The comparisons rest on the generator giving the same rows for the same seed: runs
// without --seed share its default, so a delta can be checked against a database, and a random
// layout against a key layout.
constexpr int kRows = 300;

// Runs the generator with the three required options and puts `extra` after them. The result
// carries the exit code and both output streams, so callers check the exit code before they open
// the file.
RunResult generate(const std::string& kind, int rows, const std::string& out,
                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--kind", kind, "--rows", std::to_string(rows), "--out", out};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_program(GENRELEASE_EXE, args);
}

// A read-only connection with a one-number query helper.
class Db {
 public:
  // Opens with write access because exec() loads deltas and attaches databases. Without
  // SQLITE_OPEN_CREATE, a path the generator failed to write is reported here instead of becoming
  // a new empty database.
  explicit Db(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
  }
  ~Db() { sqlite3_close(db_); }
  // Returns the first column of the first row, or -1 when the statement fails to prepare or yields
  // no row. No count can be -1, so a failed query does not pass for a count of zero.
  long long number(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    long long v = -1;
    // EXPECT_EQ does not stop the test, so `st` can still be null here after a failed prepare.
    if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
  // Returns the first column of the first row as text. A NULL value, a missing row and a failed
  // prepare all give an empty string.
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string v;
    if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return v;
  }
  // The first column of every row, each followed by a line feed, as the sqlite3 shell lists it.
  std::string listing(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      // A NULL value adds only its line feed, so the listing still has one line per row.
      if (const unsigned char* v = sqlite3_column_text(st, 0)) out += reinterpret_cast<const char*>(v);
      out += '\n';
    }
    sqlite3_finalize(st);
    return out;
  }
  // Share of the steps from one leaf page of B-tree `name` to the next, in key order, that land
  // on the B-tree's next leaf in the file (dbstat lists a B-tree's pages by their path from
  // the root, that is in key order).
  double leaf_steps_in_file_order(const std::string& name) {
    // Works on two copies of the leaf page numbers, one in key order and one sorted as they lie in
    // the file. For key order 5, 6, 9, 7 the sorted copy is 5, 6, 7, 9: the step 5 to 6 counts, 6
    // to 9 does not because 7 comes next in the file, and 9 to 7 does not, so the result is 1/3.
    // Pages of other B-trees lying in between do not matter, since only this B-tree's leaves are
    // in the lists.
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT pageno FROM dbstat WHERE name='" + name +
                      "' AND pagetype='leaf' ORDER BY path;";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    std::vector<long long> pages;
    while (st && sqlite3_step(st) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    EXPECT_GE(pages.size(), 50u) << name << ": too few leaf pages to tell a layout";
    // Fewer than two pages make no step, and the division below would have no valid divisor. The
    // expectation above has already failed the test by then, so the -1 cannot hide the problem.
    if (pages.size() < 2) return -1;
    std::vector<long long> in_file = pages;
    std::sort(in_file.begin(), in_file.end());
    size_t in_order = 0;
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
      // Page numbers are unique within a B-tree, so lower_bound lands exactly on pages[i] and
      // at[1] is the next leaf in the file. The end check comes first because the last leaf in the
      // file has no successor to read.
      auto at = std::lower_bound(in_file.begin(), in_file.end(), pages[i]);
      in_order += at + 1 != in_file.end() && at[1] == pages[i + 1];
    }
    return static_cast<double>(in_order) / static_cast<double>(pages.size() - 1);
  }
  // Runs one or more statements separated by semicolons, which lets a whole delta be passed as a
  // single string.
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Rows whose hash columns are not upper-case hex of the right length.
std::string bad_hash_count(const std::string& table, bool with_crc) {
  // GLOB is case-sensitive, so the negated class matches lower-case hex digits as well as
  // characters that are not hex at all. The length tests catch values that are cut short or
  // padded.
  std::string sql = "SELECT count(*) FROM " + table +
                    " WHERE length(sha256)!=64 OR sha256 GLOB '*[^0-9A-F]*'"
                    " OR length(sha1)!=40 OR sha1 GLOB '*[^0-9A-F]*'"
                    " OR length(md5)!=32 OR md5 GLOB '*[^0-9A-F]*'";
  if (with_crc) sql += " OR length(crc32)!=8 OR crc32 GLOB '*[^0-9A-F]*'";
  return sql + ";";
}

// Splits at line feeds only, so a carriage return stays inside its line. Text after the last line
// feed becomes a line of its own, while a final line feed adds no empty line: "a\nb" and "a\nb\n"
// both give two lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(GenRelease, MinimalDatabaseHoldsTheRowsWithRepeatsAndAwkwardNames) {
  TempDir dir;
  std::string path = dir.file("minimal.db");
  RunResult r = generate("minimal", kRows, path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // On success the generator prints a single summary line.
  EXPECT_EQ(split_lines(r.out).size(), 1u) << r.out;

  Db db(path);
  EXPECT_EQ(db.text("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(db.number("SELECT count(*) FROM FILE;"), kRows);
  // The view must yield one row per distinct MD5, which the next line checks against a count taken
  // straight from the table.
  long long distinct = db.number("SELECT count(*) FROM DISTINCT_HASH;");
  EXPECT_EQ(distinct, db.number("SELECT count(DISTINCT md5) FROM FILE;"));
  // About a fifth of the rows repeat an earlier file.
  EXPECT_LT(distinct, kRows * 95 / 100);
  // With 300 rows the bounds are 285 and 180, on either side of the roughly 240 distinct files
  // that the default of 20 percent repeats should give.
  EXPECT_GT(distinct, kRows * 60 / 100);
  EXPECT_EQ(db.number(bad_hash_count("FILE", true)), 0);
  EXPECT_GE(db.number("SELECT count(*) FROM FILE WHERE file_name='O''Reilly sample.pdf';"), 1);
  // Each doubled apostrophe in an SQL literal stands for one, so this looks for the name it''s
  // doubled.txt with two apostrophes in a row. A generator that escaped names wrongly would store
  // a different number of them.
  EXPECT_GE(db.number("SELECT count(*) FROM FILE WHERE file_name='it''''s doubled.txt';"), 1);
  // The escapes are the UTF-8 bytes of é, written out so that the match does not depend on the
  // encoding of this source file.
  EXPECT_GE(db.number("SELECT count(*) FROM FILE WHERE file_name='r\xC3\xA9sum\xC3\xA9.docx';"), 1);
  EXPECT_EQ(db.number("SELECT count(*) FROM FILE WHERE instr(file_name, char(13)) > 0;"), 1);
  // The two literals are the MD5 of empty input and the start of its SHA-256. Equal counts show
  // that the empty file's hashes and its size of zero occur together in the same rows.
  EXPECT_EQ(db.number("SELECT count(*) FROM FILE WHERE md5='D41D8CD98F00B204E9800998ECF8427E' "
                      "AND file_size=0;"),
            db.number("SELECT count(*) FROM FILE WHERE sha256 LIKE 'E3B0C442%';"));
  EXPECT_GT(db.number("SELECT count(*) FROM MFG;"), 0);
  EXPECT_GT(db.number("SELECT count(*) FROM PKG;"), 0);
  EXPECT_EQ(db.number("SELECT count(*) FROM VERSION;"), 1);
}

TEST(GenRelease, FullDatabaseFileViewYieldsEveryRow) {
  TempDir dir;
  std::string path = dir.file("full.db");
  RunResult r = generate("full", kRows, path);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  Db db(path);
  EXPECT_EQ(db.text("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(db.number("SELECT count(*) FROM METADATA;"), kRows);
  // The view draws on METADATA and PACKAGE_OBJECT together, so a missing or repeated package row
  // would make this count differ from the table's count above.
  EXPECT_EQ(db.number("SELECT count(*) FROM FILE;"), kRows);
  long long distinct = db.number("SELECT count(*) FROM (SELECT DISTINCT md5 FROM FILE);");
  EXPECT_LT(distinct, kRows * 95 / 100);
  EXPECT_GT(distinct, kRows * 60 / 100);
  EXPECT_EQ(db.number(bad_hash_count("FILE", false)), 0);
  // The view joins file_name and extension back into the whole name.
  EXPECT_GE(db.number("SELECT count(*) FROM FILE WHERE file_name='O''Reilly sample.pdf';"), 1);
  EXPECT_GE(db.number("SELECT count(*) FROM FILE WHERE file_name='Setup (x86).exe';"), 1);
}

// Pairs a delta kind with the database kind that holds the same rows for the same seed, and names
// what to compare between them.
struct DeltaCase {
  const char* kind;
  const char* database_kind;
  const char* insert_prefix;
  const char* compared_columns;  // the rows of the delta and the database must match on these
  const char* table;
};

class GenReleaseDelta : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(GenReleaseDelta, OneInsertPerLineThatSqliteLoadsToTheDatabaseRows) {
  const DeltaCase& c = GetParam();
  TempDir dir;
  std::string delta = dir.file("delta.sql"), db_path = dir.file("release.db");
  RunResult r = generate(c.kind, kRows, delta);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Neither call passes --seed, so both files come from the generator's default seed and must
  // describe the same rows.
  ASSERT_EQ(generate(c.database_kind, kRows, db_path).exit_code, 0);

  std::string text = read_file(delta);
  std::vector<std::string> lines = split_lines(text);
  // The 300 INSERT lines plus BEGIN and COMMIT make 302. The assertion is fatal because front(),
  // back() and the loop below rely on the lines being there.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRows + 2));
  EXPECT_EQ(lines.front(), "BEGIN TRANSACTION;");
  EXPECT_EQ(lines.back(), "COMMIT;");
  // Visits only the INSERT lines: the first and last entries are the transaction statements. The
  // messages print i + 1 so that they give the line number counted from one.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. Once it passes, the line is longer than two characters and size() - 2 on the
    // next line cannot wrap.
    ASSERT_EQ(lines[i].rfind(c.insert_prefix, 0), 0u) << "line " << i + 1 << ": " << lines[i];
    ASSERT_EQ(lines[i].substr(lines[i].size() - 2), ");") << "line " << i + 1;
  }
  // A carriage return inside a name: the line is still one line-feed-terminated line.
  EXPECT_NE(text.find("\r"), std::string::npos);

  // SQLite accepts the whole delta and ends up with exactly the database's rows.
  std::string loaded = dir.file("loaded.db");
  // The delta holds no table definitions, so the tables must exist before it is run. The kind is
  // wrapped in std::string because comparing two const char* values would compare addresses.
  make_database(loaded, std::string(c.kind) == "delta" ? quorvane::testing::minimal_schema_sql()
                                                       : quorvane::testing::full_schema_sql());
  Db db(loaded);
  db.exec(text);
  EXPECT_EQ(db.number(std::string("SELECT count(*) FROM ") + c.table + ";"), kRows);
  db.exec("ATTACH DATABASE '" + db_path + "' AS generated;");
  std::string cols = c.compared_columns;
  // EXCEPT gives the rows of the left side that the right side lacks, so it takes both directions
  // to show that the tables are equal. It also drops duplicates, which is why the row count is
  // checked separately above.
  EXPECT_EQ(db.number("SELECT count(*) FROM (SELECT " + cols + " FROM main." + c.table +
                      " EXCEPT SELECT " + cols + " FROM generated." + c.table + ");"),
            0);
  EXPECT_EQ(db.number("SELECT count(*) FROM (SELECT " + cols + " FROM generated." + c.table +
                      " EXCEPT SELECT " + cols + " FROM main." + c.table + ");"),
            0);
}

// The cases are named after the database kind because GoogleTest allows no hyphen in a parameter
// name, which rules out "full-delta".
INSTANTIATE_TEST_SUITE_P(
    Kinds, GenReleaseDelta,
    ::testing::Values(
        DeltaCase{"delta", "minimal",
                  "INSERT INTO FILE(sha256,sha1,md5,crc32,file_name,file_size,package_id) "
                  "VALUES('",
                  "sha256,sha1,md5,crc32,file_name,file_size,package_id", "FILE"},
        DeltaCase{"full-delta", "full", "INSERT INTO METADATA(metadata_id,object_id,",
                  "metadata_id,object_id,key_hash,path,file_name,extension,bytes,mtime,crc32,"
                  "md5,sha1,sha256",
                  "METADATA"}),
    [](const auto& info) { return std::string(info.param.database_kind); });

TEST(GenRelease, SeedDecidesTheContentAndDupPercentTheRepeats) {
  TempDir dir;
  ASSERT_EQ(generate("delta", kRows, dir.file("a.sql"), {"--seed", "7"}).exit_code, 0);
  ASSERT_EQ(generate("delta", kRows, dir.file("b.sql"), {"--seed", "7"}).exit_code, 0);
  ASSERT_EQ(generate("delta", kRows, dir.file("c.sql"), {"--seed", "8"}).exit_code, 0);
  // The same seed must give a byte-identical file, while another seed must change it.
  EXPECT_EQ(read_file(dir.file("a.sql")), read_file(dir.file("b.sql")));
  EXPECT_NE(read_file(dir.file("a.sql")), read_file(dir.file("c.sql")));

  ASSERT_EQ(generate("minimal", kRows, dir.file("none.db"), {"--dup-percent", "0"}).exit_code, 0);
  // Uses the --flag=value form, so both ways of passing a value are exercised here.
  ASSERT_EQ(generate("minimal", kRows, dir.file("half.db"), {"--dup-percent=50"}).exit_code, 0);
  EXPECT_EQ(Db(dir.file("none.db")).number("SELECT count(*) FROM DISTINCT_HASH;"), kRows);
  long long half = Db(dir.file("half.db")).number("SELECT count(*) FROM DISTINCT_HASH;");
  // The bounds are 105 and 210 of 300 rows, around the 150 or so distinct files expected when half
  // of the rows are repeats.
  EXPECT_GT(half, kRows * 35 / 100);
  EXPECT_LT(half, kRows * 70 / 100);
}

struct LayoutCase {
  const char* kind;
  const char* listing_sql;  // what bench/run compares with quorvane's output
  const char* btree;        // the B-tree the export walks in key order
  std::vector<std::string> tables;  // queries whose rows both layouts must hold alike
};

class GenReleaseLayout : public ::testing::TestWithParam<LayoutCase> {};

// Enough rows for some hundred leaf pages, so the page order tells one layout from the other.
constexpr int kLayoutRows = 4000;

// Generates the same kind and row count twice with only the layout changed, then shows that the
// contents agree while the physical page order does not.
TEST_P(GenReleaseLayout, RandomLayoutHoldsTheSameRowsWithLeafPagesOutOfKeyOrder) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  std::string key_path = dir.file("key.db"), random_path = dir.file("random.db");
  RunResult r = generate(c.kind, kLayoutRows, key_path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = generate(c.kind, kLayoutRows, random_path, {"--layout", "random"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  Db key(key_path), random(random_path);
  EXPECT_EQ(random.text("PRAGMA integrity_check;"), "ok");
  std::string listed = key.listing(c.listing_sql);
  // Guards against two empty listings passing as equal. The bound is 80,000 bytes; a line is an
  // MD5 of 32 characters plus a line feed, so even the distinct hashes of about 3,200 files come
  // to some 105,000.
  EXPECT_GT(listed.size(), static_cast<size_t>(kLayoutRows) * 20);
  // Compares the text as a whole, so the rows must come out in the same order and not merely be
  // the same set.
  EXPECT_EQ(random.listing(c.listing_sql), listed);

  // From here on, a plain table name means the key layout's table and the prefix "random." selects
  // the other file.
  key.exec("ATTACH DATABASE '" + random_path + "' AS random;");
  for (const std::string& rows : c.tables) {
    std::string in_random = rows;
    // Puts the schema name in front of the table: "SELECT * FROM PKG" becomes "SELECT * FROM
    // random.PKG". The 6 is the length of " FROM ", so every query in `tables` must contain that
    // text, in capitals and with a space on each side.
    in_random.replace(in_random.find(" FROM ") + 6, 0, "random.");
    // The counts are compared as well because EXCEPT below ignores how often a row occurs.
    EXPECT_EQ(key.number("SELECT count(*) FROM (" + rows + ");"),
              key.number("SELECT count(*) FROM (" + in_random + ");"))
        << rows;
    EXPECT_EQ(key.number("SELECT count(*) FROM (" + rows + " EXCEPT " + in_random + ");"), 0)
        << rows;
    EXPECT_EQ(key.number("SELECT count(*) FROM (" + in_random + " EXCEPT " + rows + ");"), 0)
        << rows;
  }

  // In key order, the key layout's leaves follow each other in the file; the random layout's
  // seldom do.
  EXPECT_GT(key.leaf_steps_in_file_order(c.btree), 0.95);
  // In a fully shuffled order of N leaves, about one step in N would still hit the next leaf by
  // chance, so 0.3 leaves a wide margin.
  EXPECT_LT(random.leaf_steps_in_file_order(c.btree), 0.3);
}

// The minimal case watches the index SQLite creates by itself for the primary key of FILE, and the
// full case watches the METADATA table, which is stored in rowid order. Selecting rowid
// explicitly, as the full case does, also proves that shuffled insertion kept each row's id, since
// SELECT * does not return it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GenReleaseLayout,
    ::testing::Values(
        LayoutCase{"minimal",
                   "SELECT md5 FROM DISTINCT_HASH;",
                   "sqlite_autoindex_FILE_1",
                   // Columns SQLite fills with the clock's time at the insert are left out
                   // here and below: two runs a second apart differ in them.
                   {"SELECT * FROM FILE", "SELECT * FROM PKG", "SELECT * FROM OS",
                    "SELECT * FROM MFG",
                    "SELECT version, build_set, release_date, description FROM VERSION"}},
        LayoutCase{"full",
                   "SELECT md5 FROM FILE;",
                   "METADATA",
                   {"SELECT rowid, metadata_id, object_id, key_hash, path, file_name, extension, "
                    "bytes, mtime, recursion_level, extractee_id, crc32, md5, sha1, sha256 "
                    "FROM METADATA",
                    "SELECT rowid, * FROM PACKAGE_OBJECT",
                    "SELECT manufacturer_id, name, name_b64, name_coding, address1, address1_b64, "
                    "address1_coding, address2, address2_b64, address2_coding, city, city_b64, "
                    "city_coding, stateprov, postal_code, country, telephone, fax, url, url_b64, "
                    "url_coding, email FROM MANUFACTURER",
                    "SELECT operating_system_id, name, name_b64, name_coding, version, "
                    "architecture FROM OPERATING_SYSTEM",
                    "SELECT * FROM MANUFACTURER_OPERATING_SYSTEM",
                    "SELECT version, build_set, release_date, description FROM VERSION"}}),
    [](const auto& info) { return std::string(info.param.kind); });

TEST(GenRelease, BadArgumentsAreRefusedWithoutOutput) {
  TempDir dir;
  std::string out = dir.file("x.db");
  // Each case pairs an argument list with text its error message must contain. The last one passes
  // --layout=key, the default value, to show that a delta refuses the option itself and not just
  // the random layout.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--kind", "minimal", "--rows", "10"}, "--out is required"},
      {{"--kind", "huge", "--rows", "10", "--out", out}, "unknown kind 'huge'"},
      {{"--kind", "minimal", "--rows", "ten", "--out", out}, "--rows needs a whole number"},
      {{"--kind", "minimal", "--rows", "10", "--dup-percent", "101", "--out", out},
       "--dup-percent needs a number"},
      {{"--rows", "10", "--out", out}, "--kind is required"},
      {{"--kind", "minimal", "--rows", "10", "--layout", "sideways", "--out", out},
       "unknown layout 'sideways'"},
      {{"--kind", "delta", "--rows", "10", "--layout", "random", "--out", out},
       "--layout applies to databases only"},
      {{"--kind", "full-delta", "--rows", "10", "--layout=key", "--out", out},
       "--layout applies to databases only"},
  };
  for (const auto& [args, message] : cases) {
    RunResult r = run_program(GENRELEASE_EXE, args);
    // Exit code 2 marks a usage error, as opposed to the 1 returned when generation itself fails.
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << message;
  }
  // The generator builds its file under a temporary name beside the output path, so an empty
  // directory shows that no partial file was left either.
  EXPECT_TRUE(quorvane::testing::list_dir(dir.path()).empty());
}

}  // namespace
