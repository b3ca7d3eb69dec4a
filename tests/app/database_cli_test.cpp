// End-to-end runs of the built executable on small real release databases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "db/database_export.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::log_messages;
using testing::read_file;
using testing::run_quorvane;
using testing::TempDir;
using Msgs = std::vector<std::string>;

const std::string kContext =
    "http://github.com/VICSDATAMODEL/ProjectVic/DataModels/2.0.xml/Default/$metadata#Media";

// Minimal release: two FILE rows share one hash tuple, so DISTINCT_HASH has three rows, in
// sha256 order (SQLite scans the primary-key index).
const std::string kMinimalRows =
    "INSERT INTO FILE VALUES('C3','C3SHA1','C3MD5','00','c.dll',1,1);"
    "INSERT INTO FILE VALUES('A1','A1SHA1','A1MD5','00','a.dll',1,1);"
    "INSERT INTO FILE VALUES('B2','B2SHA1','B2MD5','00','b.dll',1,1);"
    "INSERT INTO FILE VALUES('A1','A1SHA1','A1MD5','00','a copy.dll',1,2);";

// Full release: METADATA rows joined with PACKAGE_OBJECT; two rows repeat one MD5, hashes in
// lower case become upper case through the view.
std::string full_rows() {
  std::string sql;
  const char* md5s[] = {"aa11", "BB22", "aa11", "CC33"};
  for (int i = 0; i < 4; ++i) {
    // Both tables use i + 1 as the object's key, so each METADATA row joins exactly one
    // PACKAGE_OBJECT row and the view gives four rows. For i = 0 that is object 1 in package 100
    // with MD5 "aa11", which comes again at i = 2.
    sql += fmt::format(
        "INSERT INTO PACKAGE_OBJECT VALUES({0},{1},{0});"
        "INSERT INTO METADATA(metadata_id,object_id,key_hash,path,file_name,extension,bytes,"
        "crc32,md5,sha1,sha256) VALUES({0},{0},'k','/p','f{0}','',10,'00','{2}','SHA{0}',"
        "'S{0}');",
        i + 1, 100 + i, md5s[i]);
  }
  return sql;
}

// The column `col` of every row of `sql`, as text, one per line (NULL as an empty line).
std::string reference_lines(const std::string& db_path, const std::string& sql, int col) {
  // Asks SQLite directly, without the exporter, so that the tests compare the program's row order
  // and text conversion with the library's own.
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The text is fetched before its length because the call may convert the value, and
    // sqlite3_column_bytes() then gives the length of the converted text. Appending by length also
    // keeps bytes after an embedded zero.
    const unsigned char* t = sqlite3_column_text(st, col);
    if (t) out.append(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col));
    out += '\n';
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Each value must already be a JSON literal, such as "\"A1SHA1\"" with its quotes or a bare null,
// because it is inserted unescaped. MediaID counts from 1, and the comma stands before every entry
// but the first. An empty list closes the bracket on the same line.
std::string json_document(const std::string& key, const std::vector<std::string>& values) {
  std::string doc = "{\n    \"@odata.context\": \"" + kContext + "\",\n    \"value\": [";
  if (values.empty()) return doc + "]\n}\n";
  for (size_t i = 0; i < values.size(); ++i) {
    doc += fmt::format(
        "{}\n        {{\n            \"MediaID\": {},\n            \"Category\": 0,\n"
        "            \"{}\": {}\n        }}",
        i ? "," : "", i + 1, key, values[i]);
  }
  return doc + "\n    ]\n}\n";
}

// Messages after the set-up entries, with the time entries' clock cut off.
Msgs run_messages(const std::string& out) {
  Msgs all = log_messages(out);
  // The minimum keeps the range valid when a run logged fewer than two entries; the result is then
  // empty.
  Msgs msgs(all.begin() + std::min<size_t>(2, all.size()), all.end());
  for (std::string& m : msgs) {
    for (const char* p : {"Start Time is: ", "End Time is: "}) {
      if (m.rfind(p, 0) == 0) m = std::string(p) + "<time>";
    }
  }
  return msgs;
}

std::string estimate_line(const std::string& db_path, bool minimal) {
  // Uses the program's own estimate on the same file, so the tests check that the entry is there
  // and in its place, not the arithmetic behind it. The file must exist by now, since its size is
  // dereferenced.
  RowEstimate e = estimate_total_rows_from_filesize(db_path, minimal);
  return fmt::format("Estimated progress total based on file size ({:.2f} GB): {} hashes (estimated)",
                     *e.size_gb, e.total);
}

// Drops the meter's progress entries ("Processed ..."), whose number depends on timing.
Msgs without_progress(Msgs msgs) {
  Msgs out;
  for (auto& m : msgs) {
    // "Processing complete" does not match this prefix and stays. Even three rows may or may not
    // give a progress entry, depending on whether the meter first looks before or after they are
    // counted.
    if (m.rfind("Processed ", 0) != 0) out.push_back(m);
  }
  return out;
}

class DatabaseCli : public ::testing::Test {
 protected:
  std::string minimal_db() {
    std::string p = dir_.file("RDS_2026.09.1_modern_minimal.db");
    testing::make_database(p, testing::minimal_schema_sql() + kMinimalRows);
    return p;
  }
  std::string full_db() {
    std::string p = dir_.file("RDS_2026.09.1_modern.db");
    testing::make_database(p, testing::full_schema_sql() + full_rows());
    return p;
  }
  testing::RunResult run(const std::vector<std::string>& args) {
    // The program runs inside the test's temporary folder, so relative output names such as
    // "hashes" end up where dir_.file() looks for them.
    return run_quorvane(args, dir_.path());
  }
  TempDir dir_;
};

TEST_F(DatabaseCli, MinimalReleaseToTextLogsEveryStepInOrder) {
  std::string db = minimal_db();
  auto r = run({db, "hashes"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The rows were inserted as C3, A1, B2 and A1 again; the list has each hash once, in sha256
  // order, and the output name has gained its extension.
  EXPECT_EQ(read_file(dir_.file("hashes.txt")), "A1MD5\nB2MD5\nC3MD5\n");
  // The whole log is compared, so a new, dropped or moved entry fails here. "Dedup Enabled: False"
  // reports just the flag: a minimal release holds distinct hashes without it.
  Msgs expected = {"Hash Format Selected: md5",
                   "Dedup Enabled: False",
                   "Start Time is: <time>",
                   "NSRL Source Detected: SQLite DB (.db)",
                   "Opened database successfully",
                   "NSRL DB Style Detected: Minimal",
                   "Parsing Database. This can take a few minutes.",
                   estimate_line(db, true),
                   "Processing complete: 3 hashes exported (100.00%)",
                   "End Time is: <time>",
                   "Output written: hashes.txt",
                   "Summary: {'mode': 'db', 'exported': 3, 'view': 'DISTINCT_HASH'}"};
  EXPECT_EQ(without_progress(run_messages(r.out)), expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(DatabaseCli, MinimalReleaseToJsonWithSha1) {
  std::string db = minimal_db();
  auto r = run({db, "vic", "sha1", "json", "--dedup"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir_.file("vic.json")),
            json_document("SHA1", {"\"A1SHA1\"", "\"B2SHA1\"", "\"C3SHA1\""}));
  Msgs msgs = run_messages(r.out);
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Writing JSON to Disk"), 1);
  // The flag is accepted on a minimal release but changes nothing, so the entry announcing a dedup
  // of the full view must not appear.
  for (auto& m : msgs) EXPECT_EQ(m.find("dedup enabled"), std::string::npos) << m;
}

TEST_F(DatabaseCli, FullReleaseWithoutDedupWritesEveryRow) {
  std::string db = full_db();
  auto r = run({db, "all.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string out = read_file(dir_.file("all.txt"));
  // Column 2 is the MD5, as the view's columns begin with sha256, sha1 and md5. The four lines
  // include AA11 twice.
  EXPECT_EQ(out, reference_lines(db, "SELECT * from FILE;", 2));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
  EXPECT_NE(out.find("AA11\n"), std::string::npos) << "the view upper-cases";
  Msgs msgs = run_messages(r.out);
  // Entries 0 to 4 are the hash format, dedup, start time, source type and "Opened database
  // successfully", so the detected style is at 5.
  EXPECT_EQ(msgs[5], "NSRL DB Style Detected: Full");
  EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 4, 'view': 'FILE'}");
}

TEST_F(DatabaseCli, PlainExportKeepsTheRowOrderOfSelectStar) {
  // Selecting the hash column alone would let SQLite read the index on it (sorted order);
  // the export must still return the rows in the order of "SELECT * from FILE;".
  std::string db = dir_.file("indexed.db");
  testing::make_database(db,
                         "CREATE TABLE m(a,b,c,d); CREATE INDEX m_c ON m(c);"
                         "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1, c AS md5, d FROM m;"
                         "INSERT INTO m VALUES('s','h','ZZ','x'),('s','h','AA','y'),"
                         "('s','h','MM','z');");
  ASSERT_EQ(run({db, "o"}).exit_code, 0);
  // This is insertion order. The index on c would give AA, MM, ZZ instead.
  EXPECT_EQ(read_file(dir_.file("o.txt")), "ZZ\nAA\nMM\n");
  EXPECT_EQ(read_file(dir_.file("o.txt")), reference_lines(db, "SELECT * from FILE;", 2));
  // Makes sure the database can tell the two queries apart: if SQLite returned the same order for
  // the narrow query, the checks above would prove nothing.
  EXPECT_NE(read_file(dir_.file("o.txt")), reference_lines(db, "SELECT md5 FROM FILE;", 0));
}

TEST_F(DatabaseCli, FullReleaseDedupSelectsDistinctHashesByTheViewsColumnName) {
  std::string db = dir_.file("full.db");
  // The view names its columns in capitals, unlike the real schema, so the query and the log entry
  // must take the name from the view and not from the hash type argument.
  testing::make_database(db,
                         "CREATE TABLE m(a,b,c,n);"
                         "CREATE VIEW FILE AS SELECT a AS SHA256, b AS SHA1, c AS MD5, n FROM m;"
                         "INSERT INTO m VALUES('s1','h1','M2','x'),('s2','h2','M1','y'),"
                         "('s3','h3','M2','z'),('s4','h4','m1','w');");
  auto r = run({"-d", db, "dedup", "md5", "text"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string out = read_file(dir_.file("dedup.txt"));
  EXPECT_EQ(out, reference_lines(db, "SELECT DISTINCT \"MD5\" FROM FILE;", 0));
  // M2 is kept at its first appearance and its repeat is dropped. "M1" and "m1" both stay, because
  // the default collation tells letter case apart.
  EXPECT_EQ(out, "M2\nM1\nm1\n");
  Msgs msgs = without_progress(run_messages(r.out));
  auto it = std::find(msgs.begin(), msgs.end(),
                      "Full DB dedup enabled; exporting DISTINCT MD5 values from FILE");
  ASSERT_NE(it, msgs.end()) << r.out;
  // The dedup entry comes directly after the estimate, once progress entries have been removed.
  EXPECT_EQ(*(it - 1), estimate_line(db, false));
  EXPECT_EQ(msgs.back(), "Summary: {'mode': 'db', 'exported': 3, 'view': 'FILE'}");
}

TEST_F(DatabaseCli, RealFullSchemaDedupMatchesSqlite) {
  std::string db = full_db();
  auto r = run({db, "d.txt", "--DEDUP"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The view turns both "aa11" rows into AA11 before DISTINCT sees them, so four rows give three
  // lines. The flag is given in capitals to show that its case does not matter.
  EXPECT_EQ(read_file(dir_.file("d.txt")),
            reference_lines(db, "SELECT DISTINCT \"md5\" FROM FILE;", 0));
  EXPECT_EQ(read_file(dir_.file("d.txt")), "AA11\nBB22\nCC33\n");
}

TEST_F(DatabaseCli, DedupMatchesSqlitesDistinctForEveryKindOfValue) {
  // Values that compare equal in SQLite's DISTINCT (1 and 1.0, two NULLs) appear once, at their
  // first appearance; a text, a blob and a number with the same spelling are three values; a
  // NOCASE column folds letter case; an indexed column comes back in index order.
  struct Case {
    const char* name;
    const char* column_decl;
    const char* index;
  } cases[] = {
      {"plain", "c", ""},
      {"nocase", "c COLLATE NOCASE", ""},
      {"indexed", "c", "CREATE INDEX m_c ON m(c);"},
  };
  for (const Case& c : cases) {
    std::string db = dir_.file(std::string(c.name) + ".db");
    // The plain column has nine distinct values: ab, 1, AB, NULL, '1', X'31', 2.5, Ab and zero.
    // The number, the text and the blob all print as "1", so equal lines in the output are right
    // here. NOCASE folds AB and Ab into ab and leaves seven.
    testing::make_database(
        db, fmt::format("CREATE TABLE m(a, b, {}); {}"
                        "CREATE VIEW FILE AS SELECT a AS sha256, b AS sha1, c AS md5 FROM m;"
                        "INSERT INTO m(c) VALUES('ab'),(1),('AB'),(NULL),(1.0),('1'),(X'31'),"
                        "(2.5),(NULL),('ab'),(2.5),('Ab'),(X'31'),(-0.0),(0);",
                        c.column_decl, c.index));
    auto r = run({db, c.name, "--dedup"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The expected list comes from SQLite's own DISTINCT on the same file, so order as well as
    // equality has to agree for each kind of column.
    EXPECT_EQ(read_file(dir_.file(std::string(c.name) + ".txt")),
              reference_lines(db, "SELECT DISTINCT \"md5\" FROM FILE;", 0))
        << c.name;
  }
}

TEST_F(DatabaseCli, DedupOfATwoColumnViewFailsBeforeAnyOutput) {
  std::string db = dir_.file("two.db");
  // The MD5 is taken from the third column, and this view has just two, so there is no name to
  // build the dedup query from.
  testing::make_database(db, "CREATE TABLE m(a,b); CREATE VIEW FILE AS SELECT a, b FROM m;");
  auto r = run({db, "out", "--dedup"});
  EXPECT_EQ(r.exit_code, 1);
  Msgs msgs = run_messages(r.out);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                      "Unexpected error: Unable to determine hash column name for dedup query."),
            msgs.end())
      << r.out;
  // The column name has to be settled before the output is opened; otherwise an empty file would
  // be left behind.
  EXPECT_FALSE(testing::file_exists(dir_.file("out.txt")));
}

TEST_F(DatabaseCli, DatabaseWithoutEitherViewCreatesNoOutput) {
  std::string db = dir_.file("tables.db");
  // Both names exist, but as tables. Just views count, so the run must fail as if neither were
  // there.
  testing::make_database(db, "CREATE TABLE FILE(a,b,c); CREATE TABLE DISTINCT_HASH(a,b,c);");
  auto r = run({db, "out", "md5", "json"});
  EXPECT_EQ(r.exit_code, 1);
  Msgs msgs = run_messages(r.out);
  // The error stands where the detected style would be logged: the database has been opened, but
  // no release style was found.
  EXPECT_EQ(msgs[5], "Unexpected error: Neither 'DISTINCT_HASH' nor 'FILE' view found in the database.");
  EXPECT_FALSE(testing::file_exists(dir_.file("out.json")));
  for (auto& m : msgs) EXPECT_EQ(m.find("Estimated"), std::string::npos) << "no meter started";
}

TEST_F(DatabaseCli, NonTextHashValuesInBothFormats) {
  std::string db = dir_.file("odd.db");
  testing::make_database(db,
                         "CREATE TABLE m(id INTEGER PRIMARY KEY, h);"
                         "CREATE VIEW FILE AS SELECT 's' AS sha256, h AS sha1, h AS md5 FROM m;"
                         "INSERT INTO m(h) VALUES(NULL),(''),(123),(1.5),(X'4142'),"
                         "('a\"b\\c'),('r\xC3\xA9'),(X'FF');");
  auto t = run({db, "odd"});
  ASSERT_EQ(t.exit_code, 0) << t.out;
  // NULL and the empty text both become an empty line, so the text format cannot tell them apart.
  // Blobs are written as their raw bytes: X'4142' as AB and X'FF' as a single byte that is not
  // valid UTF-8.
  EXPECT_EQ(read_file(dir_.file("odd.txt")), "\n\n123\n1.5\nAB\na\"b\\c\nr\xC3\xA9\n\xFF\n");
  auto j = run({db, "odd", "md5", "json"});
  ASSERT_EQ(j.exit_code, 0) << j.out;
  // JSON keeps the difference between null and "". Numbers become quoted strings, the quote and
  // the backslash are escaped, and the invalid byte FF is replaced by U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(read_file(dir_.file("odd.json")),
            json_document("MD5", {"null", "\"\"", "\"123\"", "\"1.5\"", "\"AB\"",
                                  "\"a\\\"b\\\\c\"", "\"r\xC3\xA9\"", "\"\xEF\xBF\xBD\""}));
  // All eight rows count as exported, NULL included.
  EXPECT_NE(run_messages(j.out).back().find("'exported': 8"), std::string::npos);
}

TEST_F(DatabaseCli, EmptyViewGivesEmptyOutputs) {
  std::string db = dir_.file("empty.db");
  // The schema alone gives a DISTINCT_HASH view without rows, which is a successful run and not an
  // error.
  testing::make_database(db, testing::minimal_schema_sql());
  ASSERT_EQ(run({db, "e"}).exit_code, 0);
  EXPECT_EQ(read_file(dir_.file("e.txt")), "");
  auto r = run({db, "e", "md5", "json"});
  ASSERT_EQ(r.exit_code, 0);
  // With no values the array is closed at once, as "value": [] and without a line break inside.
  EXPECT_EQ(read_file(dir_.file("e.json")), json_document("MD5", {}));
  EXPECT_NE(std::find(log_messages(r.out).begin(), log_messages(r.out).end(),
                      "Processing complete: 0 hashes exported (100.00%)"),
            log_messages(r.out).end());
}

TEST_F(DatabaseCli, WritableDatabaseIsLeftInWalModeWithoutSideFiles) {
  std::string db = minimal_db();
  std::string before = read_file(db);
  // Bytes 18 and 19 of a SQLite file hold its write and read format, 1 for a rollback journal and
  // 2 for WAL. Starting from 1 shows that the change seen below comes from the run.
  ASSERT_EQ(before[18], 1);
  ASSERT_EQ(run({db, "w"}).exit_code, 0);
  std::string after = read_file(db);
  // The leading 16 bytes, which mark the file as a SQLite database, must stay as they were.
  EXPECT_EQ(after.substr(0, 16), before.substr(0, 16));
  EXPECT_EQ(after[18], 2);
  EXPECT_EQ(after[19], 2);
  // SQLite removes both side files when the last connection closes cleanly, so one left here would
  // mean that a connection or statement was still open.
  EXPECT_FALSE(testing::file_exists(db + "-wal"));
  EXPECT_FALSE(testing::file_exists(db + "-shm"));
  // Still recognised and exported on the next run.
  ASSERT_EQ(run({db, "w2"}).exit_code, 0);
  EXPECT_EQ(read_file(dir_.file("w2.txt")), read_file(dir_.file("w.txt")));
}

TEST_F(DatabaseCli, DamagedDatabaseFailsWithSqlitesMessageAndNoOutput) {
  std::string db = dir_.file("damaged.db");
  // The explicit length of 16 keeps the zero byte that ends the signature. The file thus starts
  // like a database, and it is SQLite that rejects the filler behind it.
  testing::write_file(db, std::string("SQLite format 3\0", 16) + std::string(4000, '\x5a'));
  auto r = run({db, "out"});
  EXPECT_EQ(r.exit_code, 1);
  Msgs msgs = run_messages(r.out);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Unexpected error: file is not a database"),
            msgs.end())
      << r.out;
  EXPECT_FALSE(testing::file_exists(dir_.file("out.txt")));
}

TEST_F(DatabaseCli, OutputNamingTheInputIsRefusedAndTheInputKept) {
  // The database is named .txt so that the output name, after the extension rule, can be the very
  // same file.
  std::string db = dir_.file("release.txt");
  testing::make_database(db, testing::minimal_schema_sql() + kMinimalRows);
  fs::create_symlink(db, dir_.file("alias.txt"));
  std::string before = read_file(db);
  // The same file is named relatively, through a symbolic link and by its absolute path, so
  // comparing the names as text would not be enough to notice the clash.
  for (const std::string& out : {std::string("release.txt"), std::string("./sub/../release.TXT"),
                                 std::string("alias.txt"), db}) {
    if (out.find("TXT") != std::string::npos) continue;  // case-sensitive file system: no clash
    auto r = run({"release.txt", out});
    EXPECT_EQ(r.exit_code, 1) << out;
    Msgs msgs = run_messages(r.out);
    ASSERT_GE(msgs.size(), 4u);
    // The refusal follows the start time directly, before the source type is logged, and names the
    // output as it was given.
    EXPECT_EQ(msgs[3], "Unexpected error: Refusing to write the output over the input file: " + out);
    EXPECT_EQ(read_file(db), before) << out;
  }
  // The folder has to exist for "sub/.." to resolve on a POSIX system, so this spelling gets its
  // own run after the loop.
  fs::create_directory(dir_.file("sub"));
  auto r = run({"release.txt", "./sub/../release.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(db), before);
}

TEST_F(DatabaseCli, SchemaFileStandsForItsDatabaseSibling) {
  std::string db = dir_.file("RDS_2026.09.1_modern_minimal.db");
  testing::make_database(db, testing::minimal_schema_sql() + kMinimalRows);
  testing::write_file(dir_.file("RDS_2026.09.1_modern_minimal.schema.sql"),
                      testing::minimal_schema_sql());
  auto r = run({"RDS_2026.09.1_modern_minimal.schema.sql", "s"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string real = fs::canonical(db).string();
  Msgs msgs = run_messages(r.out);
  // The sibling has the same name with ".schema.sql" replaced by ".db". It is logged by its
  // resolved path although the argument was relative.
  EXPECT_EQ(msgs[3], "Schema SQL provided; using sibling DB: " + testing::shown_path(real));
  EXPECT_EQ(read_file(dir_.file("s.txt")), "A1MD5\nB2MD5\nC3MD5\n");

  // The "_schema.sql" ending is recognised as well, but this file has no database beside it, so
  // the run fails instead of reading the schema as a release.
  testing::write_file(dir_.file("lonely_schema.sql"), "-- schema");
  auto missing = run({"lonely_schema.sql", "s"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(run_messages(missing.out)[3],
            "Unexpected error: Schema SQL provided but matching .db or *_delta.sql could not be "
            "found in the same folder.");
}

TEST_F(DatabaseCli, ExistingOutputIsReplacedAndMissingFolderReported) {
  std::string db = minimal_db();
  // Far longer than the new list of 18 bytes, so an output opened without truncation would still
  // show the old tail.
  testing::write_file(dir_.file("old.txt"), std::string(100000, 'x'));
  ASSERT_EQ(run({db, "old.txt"}).exit_code, 0);
  EXPECT_EQ(read_file(dir_.file("old.txt")), "A1MD5\nB2MD5\nC3MD5\n");
  auto r = run({db, "no/such/folder/out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(run_messages(r.out).back().rfind("Unexpected error details", 0), 0u);
  Msgs msgs = run_messages(r.out);
  // The short error is the last entry but one, and the details follow it. The path is the one
  // given, with .txt already added, and the missing folders are not created.
  EXPECT_EQ(msgs[msgs.size() - 2],
            "Unexpected error: [Errno 2] No such file or directory: 'no/such/folder/out.txt'");
}

}  // namespace
}  // namespace quorvane
