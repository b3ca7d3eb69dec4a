// A split scan read by several connections side by side, in three roles that meet only at the
// hand-over below. The planner walks the scanned B-tree's interior pages and names the parts
// in scan order (about kLeavesPerPart leaf pages each), asking the kernel for each part's leaves
// a little ahead of the readers (on a cold release the disk then always has requests queued,
// in whatever order the pages lie in the file). A reader turns one part into a sequence of
// batches: it runs the part's range query on its own connection, checks the part's leaves
// against the tree's key order as SQLite reads them, and encodes the rows. The caller takes the
// batches in scan order, so what it reads is the whole query's rows in the whole query's
// order, or a part's failure. Memory stays bounded whatever the parts hold: readers ahead of
// the caller wait once kMaxBufferedBytes are buffered.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/split/btree_walk.h"
#include "db/split/split_scan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/env.h"
#include "report/failure.h"
#include "report/mutex.h"
#include "util/stop.h"

namespace quorvane {

class PartCheck;

class ParallelScan final : public RowSource {
 public:
  // Opens `threads` connections to `path` like `access`; `walk` (of `file`, the same database
  // file) names the parts; `whole_sql` is read when the walk yields one part only. Rows carry
  // column `column`.
  ParallelScan(const std::string& path, SqliteConnection::Access access, const ScanSplit& split,
               const std::string& whole_sql, int column, std::unique_ptr<platform::ReadFile> file,
               std::unique_ptr<BtreeWalk> walk, unsigned threads, const RunContext& run);
  ~ParallelScan() override;  // stops the threads and waits for them
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  bool next(RowBatch* batch) override;

  static constexpr size_t kLeavesPerPart = 128;
  static constexpr size_t kPartsPlannedAhead = 32;  // their leaves are asked of the kernel
  static constexpr size_t kBatchBytes = 64 * 1024;  // of the rows' texts
  static constexpr size_t kBatchRows = 2048;
  static constexpr size_t kMaxBufferedBytes = 16 * 1024 * 1024;

 private:
  // A task: one part of the scan, or of the order check of a tree the query looks rows up in.
  struct Part {
    size_t index = 0;
    std::optional<TreeKey> lower;  // the end of the part before; none for the first part
    PartLeaves leaves;             // the part's leaves, its separators and its end
    std::string damage;            // why the walk could not name the part's leaves, if it could not
    const LookupTree* check = nullptr;  // a part of this tree, whose order is checked: no rows
  };
  // A batch of a part's rows, its texts in its own bytes, moved from reader to caller.
  using Batch = std::unique_ptr<RowBatch>;
  // The statements of one reader: the whole query, then the first, middle and last ranges.
  using Statements = SqliteStatement[4];
  struct Result {
    std::deque<Batch> batches;
    bool complete = false;
    std::exception_ptr failure;
  };

  // The planner.
  void plan(BtreeWalk* walk);
  // The next part of the scan into `*part`; false after the last.
  bool plan_scan_part(BtreeWalk* walk, Part* part);

  // A reader, and what it makes of a part.
  void read(SqliteConnection* connection);
  void read_part(Statements& statements, PartCheck* check, const Part& part);
  // Checks the key order of a part of a tree looked up in; it has no rows.
  void check_part(const Part& part);
  // The part's statement, reset and bound to its range.
  SqliteStatement& bind_part(Statements& statements, const Part& part) const;
  // Steps `st`; false at its end. A failure throws SqliteError, or CancelledError where a stop
  // interrupted it.
  bool step(SqliteStatement& st) const;
  // Inside a handler of the SqliteError of `st`: rethrows it, or the stop that caused it.
  [[noreturn]] void failed(SqliteStatement& st) const;
  // The failure that names the release as damaged, for `damage`.
  RuntimeFailure damaged(const std::string& damage) const;
  // Throws the failure of a part whose leaves break the tree's order: SQLite's own, where its
  // range query fails too, else one that names the release as damaged.
  [[noreturn]] void fail_damaged(Statements& statements, const Part& part,
                                 const std::string& damage) const;

  // The hand-over between the three.
  // Waits until a part may be planned; false when the scan is stopping.
  bool wait_to_plan();
  void add_part(Part part);
  void planning_done();
  // The next part for a reader; false when there is none or the scan is stopping.
  bool take_part(Part* part);
  // Hands a batch of part `index` to the caller; false when the scan is stopping.
  bool deliver(size_t index, Batch* batch, bool complete, std::exception_ptr failure);
  // The next batch in scan order; false after the last.
  bool next_batch(Batch* batch);
  void stop();

  const std::unique_ptr<platform::ReadFile> file_;  // the walk's and the checks' reads
  const std::string path_;
  const ScanSplit split_;
  const std::string whole_sql_;
  const int column_;
  const PageGeometry geometry_;
  const StopToken stop_;

  Mutex mu_;
  CondVar changed_;  // the planner and the readers wait on it
  CondVar ready_;    // the caller waits on it for the part it takes batches from
  std::deque<Part> planned_ ABSL_GUARDED_BY(mu_);
  size_t parts_planned_ ABSL_GUARDED_BY(mu_) = 0;
  size_t parts_taken_ ABSL_GUARDED_BY(mu_) = 0;
  bool planning_done_ ABSL_GUARDED_BY(mu_) = false;
  std::map<size_t, Result> results_ ABSL_GUARDED_BY(mu_);
  size_t writing_ ABSL_GUARDED_BY(mu_) = 0;  // the part the caller takes batches from
  size_t buffered_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  std::atomic<bool> stopping_{false};

  std::vector<std::unique_ptr<SqliteConnection>> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane
