// The range queries of a split scan, and the view rewrite of the rowid split.
#include "db/split/scan_split.h"

#include <cctype>
#include <set>
#include <string_view>
#include <vector>

#include "db/split/split_scan.h"
#include "db/sqlite/query_plan.h"
#include "db/sqlite/sqlite_db.h"
#include "report/failure.h"
#include "util/ascii.h"

namespace quorvane {

namespace {

// A word of SQL outside parentheses, strings, quoted names and comments.
struct Word {
  // Lower-cased for keyword tests. The original spelling stays in the SQL between the two offsets
  // below.
  std::string lower;
  // Half-open byte offsets into the scanned text, so in "CREATE VIEW v AS SELECT h" the word AS
  // has begin 14 and end 16.
  size_t begin = 0, end = 0;
};

// The top-level words of `sql`; nothing when a string, name or comment is left open or the
// parentheses do not balance. `open_paren_at` receives the position of each top-level "(".
std::optional<std::vector<Word>> top_level_words(std::string_view sql,
                                                 std::vector<size_t>* open_paren_at,
                                                 bool* semicolon) {
  std::vector<Word> words;
  int depth = 0;
  size_t i = 0;
  // Takes an unsigned char because std::isalnum is undefined for negative values. Bytes from 0x80
  // up count as word characters, so a UTF-8 name stays one word.
  auto word_char = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
  while (i < sql.size()) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    // A line comment may end with the text itself, unlike a block comment or a string, which must
    // be closed.
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      char close = c == '[' ? ']' : static_cast<char>(c);
      size_t j = i + 1;
      for (;;) {
        j = sql.find(close, j);
        if (j == std::string_view::npos) return std::nullopt;
        // Brackets have no doubled form. For 'it''s' the quote at 3 is followed by one at 4, so
        // the search resumes at 5, finds the end at 6 and scanning goes on at 7.
        if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
          j += 2;  // a doubled quote inside
          continue;
        }
        break;
      }
      i = j + 1;
    } else if (c == '(') {
      if (depth == 0) open_paren_at->push_back(i);
      ++depth;
      ++i;
    } else if (c == ')') {
      // Fails at once on a closing parenthesis with no opener, so ")(" is refused although its
      // counts match.
      if (--depth < 0) return std::nullopt;
      ++i;
    } else if (word_char(c)) {
      size_t j = i;
      while (j < sql.size() && word_char(static_cast<unsigned char>(sql[j]))) ++j;
      // A word inside parentheses is skipped whole but not kept, so the keywords of a subquery
      // never look like those of the outer SELECT.
      if (depth == 0) words.push_back({ascii_lower(std::string(sql.substr(i, j - i))), i, j});
      i = j;
    } else {
      if (c == ';' && depth == 0) *semicolon = true;
      ++i;
    }
  }
  if (depth != 0) return std::nullopt;
  return words;
}

// Type affinity of a declared column type, by SQLite's rules.
enum class Affinity { kInteger, kText, kBlob, kReal, kNumeric };
// The order of the tests decides: "POINT TEXT" contains "int" and so is kInteger, not kText.
Affinity affinity_of(std::string_view declared) {
  std::string t = ascii_lower(std::string(declared));
  if (t.find("int") != std::string::npos) return Affinity::kInteger;
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos ||
      t.find("text") != std::string::npos) {
    return Affinity::kText;
  }
  if (t.empty() || t.find("blob") != std::string::npos) return Affinity::kBlob;
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos ||
      t.find("doub") != std::string::npos) {
    return Affinity::kReal;
  }
  return Affinity::kNumeric;
}

// The ranges of the scan of an index, cut at its first column, whose name goes to `*key`.
std::optional<ScanSplit> split_by_index_key(sqlite3* db, const ExportQuery& q,
                                            const SplittableScan& scan, std::string* key) {
  const std::string& index = scan.index;
  const uint32_t root = scan.root;
  // The index's first column: a named column, ascending, compared bytewise.
  std::string column, collation;
  {
    SqliteStatement info(db, "PRAGMA index_xinfo(" + quote_identifier(index) + ");");
    // The first row describes the leading key column. Its table column number is negative for the
    // rowid or an expression, neither of which is a named column to cut at, and field 3 is set for
    // a descending key.
    if (!info.step() || sqlite3_column_int(info.get(), 1) < 0 ||
        sqlite3_column_int(info.get(), 3) != 0) {
      return std::nullopt;
    }
    column = column_text(info.get(), 2);
    collation = column_text(info.get(), 4);
  }
  if (column.empty() || !equals_ignoring_case(collation, "binary")) return std::nullopt;
  // Its table, and that column's declared type and NOT NULL constraint.
  {
    SqliteStatement owner(db, "SELECT tbl_name, rootpage FROM sqlite_schema WHERE type = 'index' "
                              "AND name = " + quote_literal(index) + ";");
    // The index name comes from the plan's text and the root from the bytecode. Both must point to
    // the same tree, or the ranges would be cut on a tree the scan does not walk.
    if (!owner.step() || static_cast<uint32_t>(sqlite3_column_int64(owner.get(), 1)) != root) {
      return std::nullopt;
    }
    SqliteStatement cols(db, "PRAGMA table_xinfo(" + quote_identifier(column_text(owner.get(), 0)) + ");");
    bool checked = false;
    while (cols.step()) {
      if (!equals_ignoring_case(column_text(cols.get(), 1), ascii_lower(column))) continue;
      // NOT NULL matters because a NULL key satisfies neither "< ?2" nor ">= ?1", so its row would
      // drop out of every range.
      if (affinity_of(column_text(cols.get(), 2)) != Affinity::kText ||
          sqlite3_column_int(cols.get(), 3) == 0) {
        return std::nullopt;
      }
      checked = true;
    }
    if (!checked) return std::nullopt;
  }
  // The final semicolon is cut off so that a WHERE can follow the plain "SELECT ... FROM view".
  std::string base = q.sql.substr(0, q.sql.rfind(';')) + " WHERE " + quote_identifier(column);
  ScanSplit split;
  // The ranges are half-open: with cuts at "4" and "8", a key "4" fails the first range and falls
  // in the middle one, and "8" falls in the last. Rows with equal keys therefore stay in one
  // range.
  split.first_sql = base + " < ?2;";
  split.middle_sql = base + " >= ?1 AND " + quote_identifier(column) + " < ?2;";
  split.last_sql = base + " >= ?1;";
  split.root = root;
  *key = column;
  return split;
}

// The ranges of the scan of a rowid table, the first loop of the view's own SELECT.
std::optional<ScanSplit> split_by_rowid(sqlite3* db, const ExportQuery& q,
                                        const SplittableScan& scan) {
  const std::string& alias = scan.table;
  const uint32_t root = scan.root;
  {
    SqliteStatement table(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND rootpage = " +
                                  std::to_string(root) + ";");
    if (!table.step()) return std::nullopt;
  }
  std::string create_sql;
  {
    // The condition has to go inside the view's own SELECT, where the scanned table's alias is in
    // scope, so the stored statement is fetched for rewriting.
    SqliteStatement view(db, "SELECT sql FROM sqlite_schema WHERE type = 'view' AND name = " +
                                 quote_literal(q.view) + ";");
    if (!view.step()) return std::nullopt;
    create_sql = column_text(view.get(), 0);
  }
  std::string rowid = quote_identifier(alias) + ".rowid";
  ScanSplit split;
  split.by_rowid = true;
  split.root = root;
  const std::pair<std::string*, std::string> cases[] = {
      {&split.first_sql, rowid + " < ?2"},
      {&split.middle_sql, rowid + " >= ?1 AND " + rowid + " < ?2"},
      {&split.last_sql, rowid + " >= ?1"},
  };
  // One refused rewrite drops the whole split. The newline before the closing parenthesis below
  // ends a "--" comment at the end of the view's text, which would otherwise swallow it.
  for (const auto& [sql, condition] : cases) {
    std::optional<std::string> select = view_select_with_condition(create_sql, condition);
    if (!select) return std::nullopt;
    *sql = "SELECT " + q.select_list + " FROM (" + *select + "\n);";
  }
  return split;
}

// The trees `sql` reads besides `scanned`, where each can have its key order checked.
std::optional<std::vector<LookupTree>> lookup_trees(sqlite3* db, const std::string& sql,
                                                    uint32_t scanned) {
  std::vector<LookupTree> trees;
  for (uint32_t root : trees_read(db, sql)) {
    // The scanned tree is left out because the scan checks its leaves as it reads them.
    if (root == scanned) continue;
    SqliteStatement owner(db, "SELECT type, name, sql FROM sqlite_schema WHERE rootpage = " +
                                  std::to_string(root) + ";");
    // A root that sqlite_schema does not list, such as page 1 of the schema table itself, leaves
    // the query without a split.
    if (!owner.step()) return std::nullopt;
    std::string type = column_text(owner.get(), 0);
    if (type == "table") {
      // A table WITHOUT ROWID is a B-tree ordered by its primary key's collations.
      if (ascii_lower(column_text(owner.get(), 2)).find("without rowid") != std::string::npos) {
        return std::nullopt;
      }
      trees.push_back({root, false});
      continue;
    }
    if (type != "index") return std::nullopt;
    SqliteStatement info(db, "PRAGMA index_xinfo(" + quote_identifier(column_text(owner.get(), 1)) + ");");
    // Only the leading column's direction and collation are tested. Unlike the index being cut, a
    // lookup index may start with a nullable column or one that is not text.
    if (!info.step() || sqlite3_column_int(info.get(), 3) != 0 ||
        !equals_ignoring_case(column_text(info.get(), 4), "binary")) {
      return std::nullopt;
    }
    trees.push_back({root, true});
  }
  return trees;
}

}  // namespace

std::optional<std::string> view_select_with_condition(const std::string& create_view_sql,
                                                      const std::string& condition) {
  std::vector<size_t> parens;
  bool semicolon = false;
  std::optional<std::vector<Word>> words = top_level_words(create_view_sql, &parens, &semicolon);
  if (!words || semicolon) return std::nullopt;
  // CREATE [TEMP|TEMPORARY] VIEW [IF NOT EXISTS] name AS SELECT ...
  size_t as = 0;
  while (as < words->size() && (*words)[as].lower != "as") ++as;
  // The length test comes first, so an empty word list never reaches element 0. Quoted names are
  // not words, so a view called "as" in quotes is not taken for the keyword.
  if (as + 1 >= words->size() || (*words)[0].lower != "create" ||
      (*words)[as + 1].lower != "select") {
    return std::nullopt;
  }
  size_t body = (*words)[as + 1].begin;
  for (size_t p : parens) {
    if (p < body) return std::nullopt;  // a column list renames the view's columns
  }
  // Matched against top-level words only. The SELECT that opens the body is not tested, as the
  // loop starts after it, so a further one means a compound query.
  static const std::set<std::string> kRefused = {
      "distinct", "all", "group", "having", "order", "limit", "window", "over",
      "union", "intersect", "except", "values", "with", "select"};
  size_t from = 0, where = 0;
  size_t where_end = 0;
  for (size_t i = as + 2; i < words->size(); ++i) {
    const Word& w = (*words)[i];
    if (kRefused.count(w.lower)) return std::nullopt;
    if (w.lower == "from") ++from;
    if (w.lower == "where") {
      ++where;
      where_end = w.end;
    }
  }
  if (from != 1 || where > 1) return std::nullopt;
  std::string select = create_view_sql.substr(body);
  // The newline keeps the added WHERE out of a "--" comment that may end the view's text.
  if (where == 0) return select + "\nWHERE " + condition;
  // Turns an offset in the whole statement into one in the SELECT: for "CREATE VIEW v AS SELECT h
  // FROM t WHERE a", 38 - 17 = 21, just past WHERE.
  size_t at = where_end - body;
  // The parentheses keep the old condition whole, since AND binds tighter than OR: without them "a
  // OR b" would become "a OR (b AND condition)" and let rows from outside the range through.
  return select.substr(0, at) + " (" + select.substr(at) + "\n) AND " + condition;
}

std::optional<ScanSplit> plan_scan_split(sqlite3* db, const ExportQuery& query) {
  if (query.select_list.empty() || query.view.empty()) return std::nullopt;
  try {
    std::optional<SplittableScan> scan = splittable_scan(db, query.sql);
    if (!scan) return std::nullopt;
    std::optional<std::vector<LookupTree>> lookups = lookup_trees(db, query.sql, scan->root);
    if (!lookups) return std::nullopt;
    // The name SQLite's plan shows for the searched key; the index split replaces it with its
    // column's name.
    std::string key = "rowid";
    std::optional<ScanSplit> split = scan->index.empty()
                                         ? split_by_rowid(db, query, *scan)
                                         : split_by_index_key(db, query, *scan, &key);
    if (!split) return std::nullopt;
    const std::string* ranges[3] = {&split->first_sql, &split->middle_sql, &split->last_sql};
    // The range queries are built as text, so this comparison is what shows that the added
    // condition narrows the scan itself and leaves the other loops as they were.
    if (!ranges_plan_as_scan(db, query.sql, *scan, key, ranges)) return std::nullopt;
    split->lookups = std::move(*lookups);
    return split;
  } catch (const SqliteError&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
