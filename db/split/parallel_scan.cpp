// Planning, reading and handing over the parts of a split scan.
#include "db/split/parallel_scan.h"

#include <cstring>

#include <fmt/format.h>

#include "db/split/block_vfs.h"
#include "db/split/part_check.h"
#include "report/failure.h"

namespace quorvane {

namespace {

// A new batch, with room for its rows' texts: they are never moved once the rows view them.
std::unique_ptr<RowBatch> new_batch(size_t bytes) {
  auto batch = std::make_unique<RowBatch>();
  batch->bytes.reserve(bytes);
  batch->rows.reserve(ParallelScan::kBatchRows);
  return batch;
}

// `s` copied to the end of `bytes`, which has room for it.
std::string_view keep(std::string* bytes, std::string_view s) {
  size_t at = bytes->size();
  bytes->append(s);
  return std::string_view(bytes->data() + at, s.size());
}

// Binds the bound of a range that begins after the table separator `key` (its rowid and all
// below lie left of it) or at the index separator `key`, a text in the database's encoding.
void bind_bound(sqlite3_stmt* st, int at, const TreeKey& key, bool by_rowid, int encoding) {
  if (by_rowid) {
    sqlite3_bind_int64(st, at, key.integer + 1);
  } else {
    sqlite3_bind_text64(st, at, key.bytes.data(), key.bytes.size(), SQLITE_STATIC,
                        static_cast<unsigned char>(encoding));
  }
}

}  // namespace

std::unique_ptr<RowSource> start_split_scan(const std::string& path,
                                            SqliteConnection::Access access,
                                            const ExportQuery& query, const ScanSplit& split,
                                            unsigned threads, const RunContext& run) {
  // The walk reads the database file itself: pages that a -wal file holds newer copies of
  // would be read as they were before.
  platform::FileInfo log_file;
  if (run.env->path_info(path + "-wal", &log_file) && log_file.size > 0) return nullptr;
  std::unique_ptr<platform::ReadFile> file = run.env->open_read(path);
  if (!file) return nullptr;
  auto walk = std::make_unique<BtreeWalk>(*file, split.root, !split.by_rowid);
  if (!walk->splittable()) return nullptr;
  return std::make_unique<ParallelScan>(path, access, split, query.sql, query.column,
                                        std::move(file), std::move(walk), threads, run);
}

ParallelScan::ParallelScan(const std::string& path, SqliteConnection::Access access,
                           const ScanSplit& split, const std::string& whole_sql, int column,
                           std::unique_ptr<platform::ReadFile> file,
                           std::unique_ptr<BtreeWalk> walk, unsigned threads,
                           const RunContext& run)
    : file_(std::move(file)), path_(path), split_(split), whole_sql_(whole_sql), column_(column),
      geometry_(walk->geometry()), stop_(run.stop) {
  for (unsigned i = 0; i < threads; ++i) {
    // Block reads: a part's leaves often lie a few pages apart.
    auto connection = std::make_unique<SqliteConnection>(path, access, block_vfs(), &stop_);
    sqlite3_exec(connection->get(), "pragma mmap_size = 0; pragma temp_store = memory;", nullptr,
                 nullptr, nullptr);
    connections_.push_back(std::move(connection));
  }
  try {
    // std::function needs a copyable body: the planner's walk goes in a shared owner.
    std::shared_ptr<BtreeWalk> planned(std::move(walk));
    threads_.push_back(run.env->start_thread([this, planned] { plan(planned.get()); }));
    for (auto& c : connections_) {
      threads_.push_back(run.env->start_thread([this, c = c.get()] { read(c); }));
    }
  } catch (...) {
    stop();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

ParallelScan::~ParallelScan() {
  stop();
  for (std::thread& t : threads_) t.join();
}

// The planner.

bool ParallelScan::plan_scan_part(BtreeWalk* walk, Part* part) {
  try {
    if (!walk->next(kLeavesPerPart, &part->leaves)) return false;
    // Asking the kernel for cached pages costs more than it saves: only a cold part is asked for.
    if (!pages_cached(*file_, walk->page_size(), part->leaves.leaves)) {
      prefetch_pages(*file_, walk->page_size(), part->leaves.leaves);
    }
  } catch (const DamagedTree& e) {
    part->damage = e.what();  // the rest of the scan becomes one part, which cannot be checked
    part->leaves.end.reset();
  } catch (const std::bad_alloc&) {
    part->damage = "there was no memory to list its pages";
    part->leaves.end.reset();
  }
  return true;
}

void ParallelScan::plan(BtreeWalk* walk) {
  std::optional<TreeKey> lower;
  for (bool more = true; more && wait_to_plan();) {
    Part part;
    if (!plan_scan_part(walk, &part)) break;
    part.lower = lower;
    more = part.leaves.end.has_value();
    if (more) lower = part.leaves.end;
    add_part(std::move(part));
  }
  // The trees the query looks rows up in are checked by the readers too, in parts after those
  // of the scan: by then the scan's own lookups have brought their pages in.
  TreeCheckParts checks(*file_, split_.lookups);
  for (bool more = true; more && wait_to_plan();) {
    Part part;
    size_t tree = 0;
    try {
      if (!checks.next(&part.leaves, &part.lower, &tree)) break;
    } catch (const DamagedTree& e) {
      part.damage = e.what();
      more = false;
    } catch (const std::bad_alloc&) {
      part.damage = fmt::format("there was no memory to check the tree rooted at page {}",
                                split_.lookups[tree].root);
      more = false;
    }
    part.check = &split_.lookups[tree];
    add_part(std::move(part));
  }
  planning_done();
}

// A reader.

void ParallelScan::read(SqliteConnection* connection) {
  Statements statements;
  std::exception_ptr failure;
  try {
    const std::string* sql[4] = {&whole_sql_, &split_.first_sql, &split_.middle_sql,
                                 &split_.last_sql};
    for (int i = 0; i < 4; ++i) {
      statements[i] = SqliteStatement(connection->get(), *sql[i], SQLITE_PREPARE_PERSISTENT);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  PartCheck check(geometry_, !split_.by_rowid);
  for (Part part; take_part(&part);) {
    try {
      if (failure) std::rethrow_exception(failure);
      if (part.check) {
        check_part(part);
      } else {
        read_part(statements, &check, part);
      }
    } catch (...) {
      deliver(part.index, nullptr, true, std::current_exception());
    }
  }
}

SqliteStatement& ParallelScan::bind_part(Statements& statements, const Part& part) const {
  const bool first = !part.lower, last = !part.leaves.end;
  SqliteStatement& st = first ? (last ? statements[0] : statements[1])
                              : (last ? statements[3] : statements[2]);
  st.reset();
  if (!first) bind_bound(st.get(), 1, *part.lower, split_.by_rowid, geometry_.text_encoding);
  if (!last) bind_bound(st.get(), 2, *part.leaves.end, split_.by_rowid, geometry_.text_encoding);
  return st;
}

bool ParallelScan::step(SqliteStatement& st) const {
  try {
    return st.step();
  } catch (const SqliteError&) {
    failed(st);
  }
}

void ParallelScan::failed(SqliteStatement& st) const {
  st.reset();
  stop_.throw_if_requested();
  throw;
}

void ParallelScan::check_part(const Part& part) {
  if (!part.damage.empty()) throw damaged(part.damage);
  try {
    check_part_leaves(*file_, geometry_, part.check->index_tree, part.lower, part.leaves);
  } catch (const DamagedTree& e) {
    throw damaged(e.what());
  }
  deliver(part.index, nullptr, true, nullptr);
}

RuntimeFailure ParallelScan::damaged(const std::string& damage) const {
  return RuntimeFailure(fmt::format(
      "{}: the release's B-tree is damaged; {}. Export a sound copy of the release, or set "
      "QUORVANE_THREADS=1 to export what SQLite reads of this one.",
      path_, damage));
}

void ParallelScan::fail_damaged(Statements& statements, const Part& part,
                                const std::string& damage) const {
  SqliteStatement& st = bind_part(statements, part);
  while (step(st) && !stopping_.load(std::memory_order_relaxed)) {
  }
  st.reset();
  throw damaged(damage);
}

void ParallelScan::read_part(Statements& statements, PartCheck* check, const Part& part) {
  // A part that is the whole scan reads as one thread reads. Any other reads in the order of the
  // whole scan only where its leaves are in key order between the separators around it: they
  // are checked as SQLite reads them, and the part's rows are handed over once they are.
  const bool checked = part.lower || part.leaves.end;
  if (checked && !part.damage.empty()) fail_damaged(statements, part, part.damage);
  std::vector<Batch> held;
  Batch batch = new_batch(kBatchBytes);
  // Hands the batch on: held until the part is checked, else to the caller.
  auto pass = [&](size_t room) {
    if (checked) {
      held.push_back(std::move(batch));
    } else if (!deliver(part.index, &batch, false, nullptr)) {
      return false;
    }
    batch = new_batch(room);
    return true;
  };
  std::string key;
  SqliteStatement& st = bind_part(statements, part);
  {
    std::optional<WatchPages> watch;
    if (checked) {
      check->begin(*file_, part.leaves, part.lower);
      watch.emplace(check, geometry_.page_size);
    }
    try {
      while (st.step()) {
        if (stopping_.load(std::memory_order_relaxed)) return;
        if (stop_.requested()) {  // the caller may be waiting for this part
          st.reset();
          stop_.throw_if_requested();
        }
        Row row = read_row(st.get(), column_, &key);
        const size_t need = size_t{row.size} + row.key_size;
        std::string& bytes = batch->bytes;
        if (bytes.size() + need > bytes.capacity() &&
            !pass(std::max(kBatchBytes, need))) {
          return;
        }
        row.data = keep(&batch->bytes, std::string_view(row.data, need)).data();
        batch->rows.push_back(row);
        if (batch->rows.size() == kBatchRows && !pass(kBatchBytes)) return;
      }
    } catch (const SqliteError&) {
      failed(st);
    }
    st.reset();
  }
  if (checked) {
    try {
      check->finish();
    } catch (const DamagedTree& e) {
      throw damaged(e.what());
    }
    for (Batch& b : held) {
      if (!deliver(part.index, &b, false, nullptr)) return;
    }
  }
  deliver(part.index, &batch, true, nullptr);
}

// The caller.

bool ParallelScan::next(RowBatch* batch) {
  Batch taken;
  if (!next_batch(&taken)) return false;
  std::swap(*batch, *taken);  // the rows' views move with the bytes they point into
  return true;
}

// The hand-over.

void ParallelScan::stop() {
  stopping_.store(true);
  MutexLock lock(mu_);
  changed_.signal_all();
  ready_.signal();
}

bool ParallelScan::wait_to_plan() {
  MutexLock lock(mu_);
  changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return stopping_.load() || parts_planned_ - parts_taken_ < kPartsPlannedAhead;
  });
  return !stopping_.load();
}

void ParallelScan::add_part(Part part) {
  MutexLock lock(mu_);
  part.index = parts_planned_++;
  planned_.push_back(std::move(part));
  changed_.signal_all();
}

void ParallelScan::planning_done() {
  MutexLock lock(mu_);
  planning_done_ = true;
  changed_.signal_all();
  ready_.signal();
}

bool ParallelScan::take_part(Part* part) {
  MutexLock lock(mu_);
  changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return stopping_.load() || (planning_done_ && planned_.empty()) ||
           (!planned_.empty() && planned_.front().index < writing_ + kPartsPlannedAhead);
  });
  if (stopping_.load() || planned_.empty()) return false;
  *part = std::move(planned_.front());
  planned_.pop_front();
  ++parts_taken_;
  results_[part->index];
  changed_.signal_all();
  return true;
}

bool ParallelScan::deliver(size_t index, Batch* batch, bool complete,
                           std::exception_ptr failure) {
  MutexLock lock(mu_);
  // Readers ahead of the caller wait while much is buffered; the part being taken never does.
  changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return stopping_.load() || index == writing_ || buffered_bytes_ < kMaxBufferedBytes;
  });
  if (stopping_.load()) return false;
  Result& r = results_[index];
  if (batch && *batch && !(*batch)->rows.empty()) {
    buffered_bytes_ += (*batch)->size();
    r.batches.push_back(std::move(*batch));
  }
  r.complete = complete;
  r.failure = failure;
  if (index == writing_) ready_.signal();
  return true;
}

bool ParallelScan::next_batch(Batch* batch) {
  MutexLock lock(mu_);
  for (;;) {
    ready_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      if (planning_done_ && writing_ == parts_planned_) return true;
      auto it = results_.find(writing_);
      return it != results_.end() && (!it->second.batches.empty() || it->second.complete);
    });
    if (planning_done_ && writing_ == parts_planned_) {
      stop_.throw_if_requested();  // planning may have given up on it
      return false;
    }
    Result& r = results_[writing_];
    if (!r.batches.empty()) {
      *batch = std::move(r.batches.front());
      r.batches.pop_front();
      bool readers_wait = buffered_bytes_ >= kMaxBufferedBytes;
      buffered_bytes_ -= (*batch)->size();
      if (readers_wait && buffered_bytes_ < kMaxBufferedBytes) changed_.signal_all();
      return true;
    }
    if (r.failure) {
      std::exception_ptr failure = r.failure;
      stopping_.store(true);
      changed_.signal_all();
      std::rethrow_exception(failure);
    }
    results_.erase(writing_);
    ++writing_;
    changed_.signal_all();
  }
}

}  // namespace quorvane
