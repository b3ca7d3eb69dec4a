// A split scan read by several connections side by side. One thread walks the scanned
// B-tree's interior pages, cuts the scan into parts of about kLeavesPerPart leaf pages and asks
// the kernel for each part's leaves a little ahead of the readers (on a cold release the disk
// then always has requests queued, in whatever order the pages lie in the file). Reader
// threads each check one part's leaves against the tree's key order, run its range query on
// their own connection, SQLite reading the leaves checked, and encode its rows into chunks; the
// caller takes the chunks in scan order, so what it writes is the whole query's rows in the
// whole query's order, or a part's failure. Memory stays bounded whatever the parts hold:
// readers ahead of the caller wait once kMaxBufferedBytes are buffered.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/btree_walk.h"
#include "db/scan_split.h"
#include "db/sqlite_db.h"
#include "report/failure.h"
#include "report/mutex.h"

namespace quorvane {

class StretchCheck;

// One row of a chunk: its value as text (empty for NULL) and what a DISTINCT compares. A
// plain text is a text that is_plain_json_text(): the reader has checked it, so the writer
// need not.
struct ChunkRow {
  enum Kind : char { kText = 'T', kPlain = 'P', kNull = 'N', kOther = 'O' };
  Kind kind;
  std::string_view text;
  std::string_view distinct_key;  // kOther only: DistinctValues::other_key of the value
};

// Reads the rows of a chunk in order.
class ChunkReader {
 public:
  explicit ChunkReader(std::string_view chunk) : rest_(chunk) {}
  bool next(ChunkRow* row);

 private:
  std::string_view take(size_t n);
  std::string_view rest_;
};

class ParallelScan {
 public:
  // Opens `threads` connections to `path` like `access`; the walk of `fd` (a descriptor of the
  // same file, owned by the caller) names the parts; `whole_sql` is read when the walk yields
  // one part only. Rows carry column `column`.
  ParallelScan(const std::string& path, SqliteConnection::Access access, const ScanSplit& split,
               const std::string& whole_sql, int column, int fd, std::unique_ptr<BtreeWalk> walk,
               unsigned threads);
  ~ParallelScan();  // stops the threads and waits for them
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  // The next chunk of rows in scan order; false after the last. Throws a part's failure
  // (SqliteError, CancelledError) when the scan reaches that part.
  bool next_chunk(std::string* chunk);

  static constexpr size_t kLeavesPerPart = 128;
  // A part of a check reads no rows: larger, so that fewer parts pass the lock.
  static constexpr size_t kLeavesPerCheckPart = 1024;
  static constexpr size_t kPartsPlannedAhead = 32;  // their leaves are asked of the kernel
  static constexpr size_t kChunkBytes = 64 * 1024;
  static constexpr size_t kMaxBufferedBytes = 16 * 1024 * 1024;

 private:
  struct Part {
    size_t index = 0;
    std::optional<TreeKey> lower;  // the end of the stretch before; none for the first part
    ScanStretch stretch;           // the part's leaves, its separators and its end
    std::string damage;            // why the walk could not name the part's leaves, if it could not
    const LookupTree* check = nullptr;  // a part of this tree, whose order is checked: no rows
  };
  struct Result {
    std::deque<std::string> chunks;
    bool complete = false;
    std::exception_ptr failure;
  };

  void plan(std::unique_ptr<BtreeWalk> walk);
  void read(SqliteConnection* connection);
  void read_part(sqlite3_stmt* (&statements)[4], StretchCheck* check, const Part& part);
  // The part's statement, reset and bound to its range.
  sqlite3_stmt* bind_part(sqlite3_stmt* (&statements)[4], const Part& part) const;
  // Waits until a part may be planned; false when the scan is stopping.
  bool wait_to_plan();
  void add_part(Part part);
  // Where the planning of the check parts has come to.
  struct CheckPlan {
    size_t tree = 0;  // in split_.lookups
    std::unique_ptr<BtreeWalk> walk;
    std::optional<TreeKey> lower;
  };
  // The next check part of the trees the query looks rows up in, if any is left; one with
  // damage is the last.
  bool next_check(CheckPlan* plan, Part* part);
  // Checks the key order of a part of a tree looked up in; it has no rows.
  void check_part(const Part& part);
  // The failure that names the release as damaged, for `damage`.
  RuntimeFailure damaged(const std::string& damage) const;
  // Throws the failure of a part whose leaves break the tree's order: SQLite's own, where its
  // range query fails too, else one that names the release as damaged.
  [[noreturn]] void fail_damaged(sqlite3_stmt* (&statements)[4], const Part& part,
                                 const std::string& damage) const;
  // Hands a chunk of part `index` to the caller; false when the scan is stopping.
  bool deliver(size_t index, std::string* chunk, bool complete, std::exception_ptr failure);
  void stop();

  const std::string path_;
  const ScanSplit split_;
  const std::string whole_sql_;
  const int column_;
  const int fd_;
  const PageGeometry geometry_;

  Mutex mu_;
  CondVar changed_;  // the planner and the readers wait on it
  CondVar ready_;    // the caller waits on it for the part it takes chunks from
  std::deque<Part> planned_ ABSL_GUARDED_BY(mu_);
  size_t parts_planned_ ABSL_GUARDED_BY(mu_) = 0;
  size_t parts_taken_ ABSL_GUARDED_BY(mu_) = 0;
  bool planning_done_ ABSL_GUARDED_BY(mu_) = false;
  std::map<size_t, Result> results_ ABSL_GUARDED_BY(mu_);
  size_t writing_ ABSL_GUARDED_BY(mu_) = 0;  // the part the caller takes chunks from
  size_t buffered_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  std::atomic<bool> stopping_{false};

  std::vector<std::unique_ptr<SqliteConnection>> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane
