// Fault-test releases built with SQL.
#include "tests/faults/release_fixtures.h"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace quorvane::testing {

namespace {

// Builds release databases by joining SQL text into one script for make_database, and delta files
// by writing their lines directly. In the stored tables a recursive counter supplies the row
// number i, and the hashes are computed from i, so a test can work out the expected output without
// reading the release back. md5_list does this in C++ and must keep the same digits and letter
// case as the SQL and delta formats. The slow and paced releases put their cost into a view, so it
// is paid when the rows are read.
std::string numbers(int rows) {
  // The seed row comes before the test on i, so a count of 1 or less still gives one row. The
  // trailing space separates the clause from the SELECT that callers append.
  return fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) ", rows);
}

}  // namespace

// Values go in by position, so their order must match the columns of FILE in the schema.
void make_minimal_release(const std::string& path, int rows) {
  make_database(path, minimal_schema_sql() + "INSERT INTO FILE " + numbers(rows) +
                          "SELECT printf('%064X', i), printf('%040X', i), printf('%032X', i), "
                          "'00', 'f' || i, i, 1 FROM n;");
}

// With 9 rows the md5 numbers are 1, 2, 1, 4, 5, 2, 7, 8, 3: rows 3 and 6 repeat rows 1 and 2, but
// row 9 is the first to hold 3, which leaves 7 distinct values.
void make_full_release(const std::string& path, int rows) {
  make_database(path,
                full_schema_sql() + "INSERT INTO PACKAGE_OBJECT " + numbers(rows) +
                    "SELECT i, 7, i FROM n;"
                    "INSERT INTO METADATA(metadata_id, object_id, key_hash, path, file_name, "
                    "extension, bytes, crc32, md5, sha1, sha256) " +
                    numbers(rows) +
                    "SELECT i, i, 'k', '/p', 'f' || i, '', i, '00', "
                    "printf('%032x', CASE WHEN i % 3 = 0 THEN i / 3 ELSE i END), "
                    "printf('%040x', i), printf('%064x', i) FROM n;");
}

void make_laid_out_release(const std::string& path, const LaidOutRelease& layout) {
  std::string sql = fmt::format("PRAGMA page_size = {};", layout.page_size);
  if (!layout.encoding.empty()) sql += "PRAGMA encoding = '" + layout.encoding + "';";
  if (layout.full) {
    make_database(path, sql + full_schema_sql() + "INSERT INTO PACKAGE_OBJECT " +
                            numbers(layout.rows) +
                            "SELECT i, 7, i FROM n;"
                            "INSERT INTO METADATA(metadata_id, object_id, key_hash, path, "
                            "file_name, extension, bytes, crc32, md5, sha1, sha256) " +
                            numbers(layout.rows) +
                            "SELECT i, i, 'k', '/p', 'f' || i, '', i, '00', "
                            "printf('%032x', CASE WHEN i % 3 = 0 THEN i / 3 ELSE i END), "
                            "printf('%040x', i), printf('%064x', i) FROM n;");
    // The key options below do not apply to a full layout.
    return;
  }
  // Must match the schema text to the space, since both the search here and the later restoration
  // depend on it.
  const std::string declared = "sha256     VARCHAR NOT NULL,";
  std::string schema = minimal_schema_sql();
  size_t at = schema.find(declared);
  if (at == std::string::npos) throw std::runtime_error("minimal schema without sha256");
  // SQLite takes NULL in a primary key column of a rowid table unless NOT NULL forbids it:
  // the rows go in first, the constraint is written into the schema's text afterwards.
  if (layout.null_keys) schema.replace(at, declared.size(), "sha256     VARCHAR,");
  // A multiplicative hash of i leads the key, so keys arrive in no order.
  std::string key = "printf('%08X', (i * 2654435761) % 4294967296) || printf('%056X', i)";
  if (layout.non_ascii_keys) {
    // Two Hangul syllables, then 24 hex digits: in UTF-16 (either byte order) their bytes read
    // as UTF-8 are other characters in another order, and the key stays short enough for the
    // first column to lie in the cell itself on pages of 1024 bytes.
    std::string h = "((i * 2654435761) % 4294967296)";
    // Both remainders are below 11172, so the code points stay within 44032 to 55203, short of the
    // surrogates. The closing i keeps keys unique.
    key = "char(44032 + " + h + " % 11172, 44032 + (" + h + " / 11172) % 11172) || " +
          "printf('%08X', " + h + ") || printf('%016X', i)";
  }
  // Wraps whichever key was chosen above, so it has to come last; 20 rows give NULL in rows 7 and
  // 14.
  if (layout.null_keys) key = "CASE WHEN i % 7 = 0 THEN NULL ELSE " + key + " END";
  sql += schema + "INSERT INTO FILE " + numbers(layout.rows) + "SELECT " + key +
         ", printf('%040X', i), printf('%032X', i), '00', 'f' || i, i, 1 FROM n;";
  if (layout.null_keys) {
    // Changes only the stored table definition; SQLite does not check existing rows against it.
    sql += "PRAGMA writable_schema = ON;"
           "UPDATE sqlite_schema SET sql = replace(sql, 'sha256     VARCHAR,', '" + declared +
           "') WHERE type = 'table' AND name = 'FILE';"
           "PRAGMA writable_schema = OFF;";
  }
  make_database(path, sql);
}

// The zero-length substr adds nothing to md5, yet the blob must still be generated for it.
void make_paced_release(const std::string& path, int rows, int cost_bytes) {
  make_database(path, "CREATE TABLE t(sha256 TEXT, sha1 TEXT, md5 TEXT, crc32 TEXT);"
                      "INSERT INTO t " + numbers(rows) +
                          "SELECT printf('%064X', i), printf('%040X', i), printf('%032X', i), "
                          "'00' FROM n;" +
                          fmt::format("CREATE VIEW DISTINCT_HASH AS SELECT sha256, sha1, "
                                      "md5 || substr(randomblob({}), 1, 0) AS md5, crc32 FROM t;",
                                      cost_bytes));
}

// Both arguments enter the SQL literal unescaped, so a single quote in them must already be
// doubled. The line feed is left to the caller.
std::string delta_line(const std::string& md5, const std::string& file_name) {
  return "INSERT INTO FILE(sha256, sha1, md5, crc32, file_name, file_size, package_id) VALUES "
         "('S', 'H', '" + md5 + "', '00', '" + file_name + "', 1, 1);";
}

namespace {

void write_delta(const std::string& path, int rows, bool compact) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string buf = "BEGIN TRANSACTION;\n";
  for (int i = 1; i <= rows; ++i) {
    if (compact) {
      buf += fmt::format("INSERT INTO FILE(md5) VALUES ('{:032X}');", i);
    } else {
      buf += delta_line(fmt::format("{:032X}", i), fmt::format("f{}", i));
    }
    buf += '\n';
    // Flushing at about 1 MiB keeps memory flat; compact lines take 67 bytes each, so 2000000 rows
    // come to 134 MB.
    if (buf.size() > (1 << 20)) {
      out << buf;
      buf.clear();
    }
  }
  buf += "COMMIT;\n";
  out << buf;
  // Stream errors persist, so this one test also catches a failed open or an earlier failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void make_delta_release(const std::string& path, int rows) { write_delta(path, rows, false); }

void make_compact_delta_release(const std::string& path, int rows) {
  write_delta(path, rows, true);
}

std::string md5_list(int rows) {
  std::string out;
  // 32 digits and a line feed make 33 bytes a row; the cast comes first so that the product is not
  // computed in int.
  out.reserve(static_cast<size_t>(rows) * 33);
  for (int i = 1; i <= rows; ++i) out += fmt::format("{:032X}\n", i);
  return out;
}

// No rows are stored: LIMIT ends the recursion, and multiplying the blob's length by 0 leaves md5
// equal to i.
void make_slow_release(const std::string& path, bool full) {
  // The cost sits in the hash column itself: the export reads only that column when it can.
  make_database(path,
                fmt::format("CREATE VIEW {} AS "
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "LIMIT 100000000) "
                            "SELECT printf('%064X', i) AS sha256, printf('%040X', i) AS sha1, "
                            "printf('%032X', i + 0 * length(randomblob(20000))) AS md5, "
                            "'f' AS file_name, 1 AS file_size, 1 AS package_id FROM n;",
                            full ? "FILE" : "DISTINCT_HASH"));
}

}  // namespace quorvane::testing
