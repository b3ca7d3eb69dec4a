// A split scan read side by side on the ordered pipeline. The planner (producer) walks the tree's
// interior pages, names parts in scan order and asks the kernel for their leaves ahead of the
// readers, so a cold disk always has requests queued. A reader (worker) runs a part's range query
// on its own connection, checking its leaves' order as SQLite reads them. The caller takes batches
// in scan order (the whole query's rows, or a part's failure); readers wait at kMaxBufferedBytes.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/split/btree_walk.h"
#include "db/split/part_check.h"
#include "db/split/split_scan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/env.h"
#include "report/failure.h"
#include "util/ordered_pipeline.h"
#include "util/stop.h"

namespace quorvane {

class ParallelScan final : public RowSource {
 public:
  // Opens `threads` connections to `path` like `access`; `walk` (of `file`, the same database)
  // names the parts; `whole_sql` runs when it yields one part only. Rows carry column `column`.
  ParallelScan(const std::string& path, SqliteConnection::Access access, const ScanSplit& split,
               const std::string& whole_sql, int column, std::unique_ptr<platform::ReadFile> file,
               std::unique_ptr<BtreeWalk> walk, unsigned threads, const RunContext& run);
  ~ParallelScan() override = default;  // the pipeline stops the readers and waits for them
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
    std::optional<TreeKey> lower;  // the end of the part before; none for the first part
    PartLeaves leaves;             // the part's leaves, its separators and its end
    std::string damage;            // why the walk could not name the part's leaves, if it could not
    const LookupTree* check = nullptr;  // a part of this tree, whose order is checked: no rows
  };
  // A batch of a part's rows, moved from reader to caller: their texts, and per row only what
  // remakes its Row, which the caller does (a Row each would outweigh the texts held).
  struct Batch {
    static constexpr uint32_t kNullMark = UINT32_MAX;      // a NULL
    static constexpr uint32_t kOtherMark = UINT32_MAX - 1;  // then the text's and key's sizes
    explicit Batch(size_t room) { bytes.reserve(room); shape.reserve(kBatchRows); }
    void add(const Row& row);
    // Moves the rows into `*out`, whose row vector is reused.
    void take(RowBatch* out);
    size_t memory() const { return bytes.capacity() + shape.capacity() * sizeof(uint32_t); }

    std::string bytes;
    std::vector<uint32_t> shape;  // per row: a text's size (SQLite's are below 2^31), or a mark
    size_t rows = 0;
  };
  using Pipeline = OrderedPipeline<Part, Batch>;
  // The statements of one reader: the whole query, then the first, middle and last ranges.
  using Statements = SqliteStatement[4];
  // What one reader's thread owns.
  struct Reader {
    Reader(const ParallelScan& scan, SqliteConnection::Access access);
    std::unique_ptr<SqliteConnection> connection;
    Statements statements;
    bool prepared = false;       // the statements were prepared, or failed to be
    std::exception_ptr failure;  // of preparing the statements: every part it takes fails
    PartCheck check;
  };

  // The planner: the next part into `*part`; false after the last.
  bool plan(Part* part);
  // Plans the scan's next part at the end of ahead_; false after its last.
  bool plan_scan_part();
  // The next part of the trees the query looks rows up in; false after the last.
  bool plan_check_part(Part* part);

  // A reader, and what it makes of a part.
  void read(Reader& reader, const Part& part, Pipeline::Sink& sink) const;
  void read_part(Reader& reader, const Part& part, Pipeline::Sink& sink) const;
  // Checks the key order of a part of a tree looked up in; it has no rows.
  void check_part(const Part& part) const;
  // The part's statement, reset and bound to its range.
  SqliteStatement& bind_part(Statements& statements, const Part& part) const;
  // Steps `st`; false at its end. Throws SqliteError, or CancelledError where a stop interrupted.
  bool step(SqliteStatement& st) const;
  // Inside a handler of the SqliteError of `st`: rethrows it, or the stop that caused it.
  [[noreturn]] void failed(SqliteStatement& st) const;
  // The failure that names the release as damaged, for `damage`.
  RuntimeFailure damaged(const std::string& damage) const;
  // Throws the failure of a part whose leaves break the tree's order: SQLite's own, where its
  // range query fails too, else one that names the release as damaged.
  [[noreturn]] void fail_damaged(Statements& statements, const Part& part,
                                 const std::string& damage, const Pipeline::Sink& sink) const;

  const std::unique_ptr<platform::ReadFile> file_;  // the walk's and the checks' reads
  const std::string path_;
  const ScanSplit split_;
  const std::string whole_sql_;
  const int column_;
  const StopToken stop_;
  const PageGeometry geometry_;

  // The planner's, touched by one thread at a time (the pipeline's producer).
  const std::unique_ptr<BtreeWalk> walk_;
  std::optional<TreeKey> lower_;  // the end of the scan's last part planned
  bool scan_planned_ = false;     // the scan's last part is planned
  std::deque<Part> ahead_;        // scan parts planned, their leaves asked for, not yet read
  TreeCheckParts checks_;
  bool checks_planned_ = false;   // a check part failed: no more are named

  Pipeline pipeline_;  // last: its threads use all the above
};

}  // namespace quorvane
