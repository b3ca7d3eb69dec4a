// The split scan: an export's plain scan cut into key ranges ("parts") that several
// connections read side by side, handed out in the whole scan's order; and the cache warmer
// that reads a cold release ahead of any scan. The one header of db/split that the rest of the
// program includes.
//
// A split is offered only where SQLite's own plan shows that each range's query is the whole
// query with its one scan restricted to that range, so the ranges' rows, written one range
// after another, are exactly the whole query's rows in the whole query's order:
//  - a scan of an index whose first column is a NOT NULL text column compared bytewise, cut
//    at values of that column through the view (the minimal release's DISTINCT_HASH);
//  - a rowid table scanned as the outermost loop of a plain join view, cut at rowids by the
//    view's own SELECT with a rowid range added to its WHERE (the full release's FILE).
// The ranges are cut at the separators of the scanned B-tree's interior pages, read from the
// file; they read what the whole scan reads only while the tree is in key order, which the
// scan checks as it reads, so a damaged release fails instead of being exported in another
// order.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite/query_plan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/env.h"
#include "util/run_context.h"

namespace quorvane {

// A B-tree that the query looks rows up in.
struct LookupTree {
  uint32_t root = 0;
  bool index_tree = false;
  bool operator==(const LookupTree&) const = default;
};

struct ScanSplit {
  bool by_rowid = false;   // ranges of rowids (integers), else of texts
  std::string first_sql;   // the first range: binds ?2, where the next range begins
  std::string middle_sql;  // binds ?1 (its first key) and ?2 (the next range's first key)
  std::string last_sql;    // the last range: binds ?1
  uint32_t root = 0;       // root page of the B-tree the scan walks
  // The other B-trees the query reads, each a rowid table or an index whose first column sorts
  // ascending and bytewise, so that its key order can be checked: a lookup in a damaged tree
  // finds what it finds from where the cursor's last lookup left it, and every range's
  // cursors start afresh.
  std::vector<LookupTree> lookups;
};

// The split of `query` (a plain scan of its view), or nothing where it cannot be shown safe.
// Throws nothing: any SQLite failure means no split.
std::optional<ScanSplit> plan_scan_split(sqlite3* db, const ExportQuery& query);

// The rows of `query` read by `threads` connections to `path` opened like `access`, along
// `split`; null where the scan would not gain from it (a tree of one leaf, a -wal file with
// frames that the walk of the file would not see, a file that cannot be opened again). Rows
// hand out a part's rows once its leaves are checked; next() throws a part's failure
// (SqliteError, CancelledError, RuntimeFailure naming a damaged release) when the scan
// reaches it. `run` must outlive the source.
std::unique_ptr<RowSource> start_split_scan(const std::string& path,
                                            SqliteConnection::Access access,
                                            const ExportQuery& query, const ScanSplit& split,
                                            unsigned threads, const RunContext& run);

// A cold release read from start to end beside the export. The export reads its pages in key
// order, which in a release that has taken years of deltas is no order at all in the file: a
// page at a time, the disk gives a fraction of what it gives one reader going straight through.
// Where the whole release fits in the memory the system has to give, one thread asks the
// system for it from start to end, so the export finds its pages in memory. The interior
// pages of its B-trees come first: every descent into a tree needs them before any leaf, and
// they lie anywhere in the file.
class ReleaseCacheWarmer {
 public:
  static constexpr uint64_t kBlockBytes = 1 << 20;

  // Starts reading `path`, the B-trees rooted at `tree_roots` first, when part of it is not
  // cached and all of it fits in the memory available; else does nothing. Never fails: this
  // only changes when pages come from the disk. `run` must outlive this.
  ReleaseCacheWarmer(const std::string& path, std::vector<uint32_t> tree_roots,
                     const RunContext& run);
  ~ReleaseCacheWarmer();  // stops reading and waits for the thread
  ReleaseCacheWarmer(const ReleaseCacheWarmer&) = delete;
  ReleaseCacheWarmer& operator=(const ReleaseCacheWarmer&) = delete;

 private:
  void warm();

  std::unique_ptr<platform::ReadFile> file_;
  uint64_t size_ = 0;
  std::vector<uint32_t> roots_;
  StopToken stop_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvane
