// Fuzz target: the split scan over a whole, possibly damaged, database image. Where the walk of
// the scanned B-tree and the order check of every part accept the file, the range queries
// bounded at the parts' ends, read one after another, must return exactly the rows of the
// whole query in its order (the trees it looks rows up in checked as well); and they must not
// all succeed where the whole query fails. The input's last byte chooses the parts' least
// number of leaves.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "db/split/btree_walk.h"
#include "db/split/part_check.h"
#include "db/split/split_scan.h"
#include "db/export_query.h"
#include "db/split/scan_split.h"
#include "db/sqlite/sqlite_db.h"
#include "report/failure.h"

namespace {

using namespace quorvane;

// Bounds on one input's work: a damaged tree can make SQLite or the walk go round for long.
constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kMaxParts = 2048;
constexpr size_t kMaxRows = 200000;
constexpr int kProgressOps = 1000;
constexpr long kMaxProgressCalls = 20000;  // per query, in units of kProgressOps

struct Value {
  int type = SQLITE_NULL;
  std::string text;
  bool operator==(const Value& o) const { return type == o.type && text == o.text; }
};

enum class Outcome { kDone, kFailed, kOverBudget };

// With BTREE_WALK_FUZZ_VERBOSE set, each input's verdict goes to stderr: which inputs reach
// the comparison is what a seed corpus is judged by.
void note(const std::string& what) {
  static const bool verbose = std::getenv("BTREE_WALK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "btree_walk: %s\n", what.c_str());
}

long progress_calls = 0;
int count_progress(void*) { return ++progress_calls > kMaxProgressCalls ? 1 : 0; }

// Steps `st` to its end, adding the hash column of every row to `rows`.
Outcome collect(sqlite3_stmt* st, int column, std::vector<Value>* rows, std::string* error) {
  progress_calls = 0;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      *error = sqlite_message(sqlite3_db_handle(st));
      sqlite3_reset(st);
      return progress_calls > kMaxProgressCalls ? Outcome::kOverBudget : Outcome::kFailed;
    }
    if (rows->size() >= kMaxRows) {
      sqlite3_reset(st);
      return Outcome::kOverBudget;
    }
    Value row;
    row.type = sqlite3_column_type(st, column);
    if (row.type != SQLITE_NULL) {
      const unsigned char* t = sqlite3_column_text(st, column);
      if (t) row.text.assign(reinterpret_cast<const char*>(t),
                             static_cast<size_t>(sqlite3_column_bytes(st, column)));
    }
    rows->push_back(std::move(row));
  }
  sqlite3_reset(st);
  return Outcome::kDone;
}

// As the split scan binds a range's bound: after the table separator `key`, or at the index
// separator `key` in the database's encoding.
void bind_bound(sqlite3_stmt* st, int at, const TreeKey& key, bool by_rowid, int encoding) {
  if (by_rowid) {
    sqlite3_bind_int64(st, at, key.integer + 1);
  } else {
    sqlite3_bind_text64(st, at, key.bytes.data(), key.bytes.size(), SQLITE_TRANSIENT,
                        static_cast<unsigned char>(encoding));
  }
}

std::string describe_key(const TreeKey& k) {
  std::string s;
  if (k.kind == KeyView::kNumber) return k.is_real ? std::to_string(k.real) : std::to_string(k.integer);
  for (unsigned char c : k.bytes) {
    char buf[5];
    std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    s += buf;
  }
  return (k.kind == KeyView::kText ? "text '" : "blob '") + s + "'";
}

std::string describe_row(const std::vector<Value>& rows, size_t i) {
  if (i >= rows.size()) return "(no row)";
  if (rows[i].type == SQLITE_NULL) return "NULL";
  return "type " + std::to_string(rows[i].type) + " '" + rows[i].text + "'";
}

[[noreturn]] void report(const char* what, const ExportQuery& q, const ScanSplit& split,
                         const std::vector<TreeKey>& ends, const std::string& detail) {
  std::fprintf(stderr, "\nbtree_walk: %s\n  query: %s\n  ranges by %s, %zu ends:",
               what, q.sql.c_str(), split.by_rowid ? "rowid" : "index key", ends.size());
  for (const TreeKey& e : ends) std::fprintf(stderr, " [%s]", describe_key(e).c_str());
  std::fprintf(stderr, "\n  %s\n", detail.c_str());
  std::abort();
}

// The image as a file that SQLite and the walk both read, reused for every input. SQLite
// opens it by name: it resolves /proc/self/fd links, which name no file for a memory file.
const std::string& image_path() {
  static const std::string path = [] {
    char name[] = "/tmp/quorvane-btree-walk-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(image_path().c_str()); });
    return std::string(name);
  }();
  return path;
}

// The image written to image_path(), and that file opened for the walk and the checks.
std::unique_ptr<platform::ReadFile> image_file(const uint8_t* data, size_t size) {
  static const int fd = open(image_path().c_str(), O_RDWR);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return platform::Env::system().open_read(image_path());
}

void run(const uint8_t* data, size_t size) {
  const size_t min_leaves = 1 + data[size - 1] % 4;
  const std::unique_ptr<platform::ReadFile> file = image_file(data, size);
  if (!file) std::abort();
  SqliteConnection connection(image_path(), SqliteConnection::Access::kImmutable);
  sqlite3* db = connection.get();
  sqlite3_progress_handler(db, kProgressOps, count_progress, nullptr);

  std::string view = "FILE";
  {
    progress_calls = 0;
    SqliteStatement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'view' AND "
                           "name = 'DISTINCT_HASH';");
    if (st.step()) view = "DISTINCT_HASH";
  }
  progress_calls = 0;
  const ExportQuery q = choose_export_query(db, view, 2, false);
  progress_calls = 0;
  const std::optional<ScanSplit> split = plan_scan_split(db, q);
  if (!split) return note("no split of " + q.sql);

  // The plan of the split scan, as its planning thread makes it.
  BtreeWalk walk(*file, split->root, !split->by_rowid);
  if (!walk.splittable()) return note("tree not splittable");
  const int encoding = walk.geometry().text_encoding;
  std::vector<TreeKey> ends;
  try {
    std::optional<TreeKey> lower;
    PartLeaves part;
    for (;;) {
      if (ends.size() >= kMaxParts) return note("too many parts");
      if (!walk.next(min_leaves, &part)) break;
      check_part_leaves(*file, walk.geometry(), !split->by_rowid, lower, part);
      if (!part.end) break;
      lower = part.end;
      ends.push_back(*part.end);
    }
  } catch (const DamagedTree& e) {
    return note(std::string("damaged tree: ") + e.what());  // the split scan fails the export
  }
  if (ends.empty()) return note("one part");  // read by the whole query itself
  // The trees the query looks rows up in, as the split scan's readers check them.
  try {
    TreeCheckParts parts(*file, split->lookups);
    PartLeaves part;
    std::optional<TreeKey> lower;
    for (size_t tree; parts.next(&part, &lower, &tree);) {
      check_part_leaves(*file, walk.geometry(), parts.trees()[tree].index_tree, lower, part);
    }
  } catch (const DamagedTree& e) {
    return note(std::string("damaged lookup tree: ") + e.what());
  }

  std::vector<Value> whole;
  std::string whole_error;
  Outcome whole_outcome;
  {
    SqliteStatement st(db, q.sql);
    whole_outcome = collect(st.get(), q.column, &whole, &whole_error);
  }
  if (whole_outcome == Outcome::kOverBudget) return note("whole query over budget");

  // The ranges, one after another; any failure of theirs fails the export.
  std::vector<Value> joined;
  sqlite3_stmt* statements[3] = {};
  const std::string* sql[3] = {&split->first_sql, &split->middle_sql, &split->last_sql};
  bool ranges_done = true;
  std::string range_detail;
  for (int i = 0; i < 3 && ranges_done; ++i) {
    if (sqlite3_prepare_v2(db, sql[i]->c_str(), -1, &statements[i], nullptr) != SQLITE_OK) {
      ranges_done = false;
    }
  }
  for (size_t part = 0; ranges_done && part <= ends.size(); ++part) {
    const bool first = part == 0, last = part == ends.size();
    sqlite3_stmt* st = statements[first ? 0 : (last ? 2 : 1)];
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (!first) bind_bound(st, 1, ends[part - 1], split->by_rowid, encoding);
    if (!last) bind_bound(st, 2, ends[part], split->by_rowid, encoding);
    const size_t before = joined.size();
    std::string error;
    if (collect(st, q.column, &joined, &error) != Outcome::kDone) ranges_done = false;
    range_detail += " " + std::to_string(joined.size() - before);
  }
  for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
  if (!ranges_done) return note("a range query failed");

  if (whole_outcome == Outcome::kFailed) {
    report("the whole query fails but every range query succeeds", q, *split, ends,
           "whole query: " + whole_error + "; rows per range:" + range_detail);
  }
  if (joined != whole) {
    size_t i = 0;
    while (i < whole.size() && i < joined.size() && whole[i] == joined[i]) ++i;
    report("the range queries' rows differ from the whole query's", q, *split, ends,
           "whole query " + std::to_string(whole.size()) + " rows, ranges " +
               std::to_string(joined.size()) + " (per range:" + range_detail +
               "); first difference at row " + std::to_string(i) + ": whole " +
               describe_row(whole, i) + ", ranges " + describe_row(joined, i));
  }
  note("compared " + std::to_string(whole.size()) + " rows in " + std::to_string(ends.size() + 1) +
       " ranges");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > kMaxInput) return 0;
  try {
    run(data, size);
  } catch (const SqliteError& e) {
    // The image cannot be opened or its schema read: the export fails before any split.
    note(std::string("SQLite: ") + e.what());
  } catch (const InvalidValueError& e) {
    note(e.what());
  }
  return 0;
}
