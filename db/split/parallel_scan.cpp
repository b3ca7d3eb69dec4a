// Planning and reading the parts of a split scan.
#include "db/split/parallel_scan.h"

#include <fmt/format.h>

#include "db/split/block_vfs.h"
#include "report/failure.h"

namespace quorvane {

namespace {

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

void ParallelScan::Batch::add(const Row& row) {
  bytes.append(row.data, size_t{row.size} + row.key_size);
  if (row.kind == Row::kText) {
    shape.push_back(row.size);
  } else if (row.kind == Row::kNull) {
    shape.push_back(kNullMark);
  } else {
    shape.insert(shape.end(), {kOtherMark, row.size, row.key_size});
  }
  ++rows;
}

void ParallelScan::Batch::take(RowBatch* out) {
  out->bytes.swap(bytes);
  out->rows.clear();
  const char* at = out->bytes.data();
  for (size_t i = 0; i < shape.size(); ++i) {
    Row row;
    row.data = at;
    if (shape[i] == kNullMark) {
      row.kind = Row::kNull;
    } else if (shape[i] == kOtherMark) {
      row.kind = Row::kOther;
      row.size = shape[i + 1];
      row.key_size = shape[i + 2];
      i += 2;
    } else {
      row.kind = Row::kText;
      row.size = shape[i];
    }
    at += size_t{row.size} + row.key_size;
    out->rows.push_back(row);
  }
}

std::unique_ptr<RowSource> start_split_scan(const std::string& path,
                                            SqliteConnection::Access access,
                                            const ExportQuery& query, const ScanSplit& split,
                                            unsigned threads, const RunContext& run) {
  // The walk reads the file itself, so it would miss newer copies of pages in a -wal file.
  platform::FileInfo log_file;
  if (run.env->path_info(path + "-wal", &log_file) && log_file.size > 0) return nullptr;
  std::unique_ptr<platform::ReadFile> file = run.env->open_read(path);
  if (!file) return nullptr;
  auto walk = std::make_unique<BtreeWalk>(*file, split.root, !split.by_rowid);
  if (!walk->splittable()) return nullptr;
  return std::make_unique<ParallelScan>(path, access, split, query.sql, query.column,
                                        std::move(file), std::move(walk), threads, run);
}

ParallelScan::Reader::Reader(const ParallelScan& scan, SqliteConnection::Access access)
    // Block reads: a part's leaves often lie a few pages apart.
    : connection(std::make_unique<SqliteConnection>(scan.path_, access, block_vfs(), &scan.stop_)),
      check(scan.geometry_, !scan.split_.by_rowid) {
  sqlite3_exec(connection->get(), "pragma mmap_size = 0; pragma temp_store = memory;", nullptr,
               nullptr, nullptr);
}

ParallelScan::ParallelScan(const std::string& path, SqliteConnection::Access access,
                           const ScanSplit& split, const std::string& whole_sql, int column,
                           std::unique_ptr<platform::ReadFile> file,
                           std::unique_ptr<BtreeWalk> walk, unsigned threads,
                           const RunContext& run)
    : file_(std::move(file)), path_(path), split_(split), whole_sql_(whole_sql), column_(column),
      stop_(run.stop), geometry_(walk->geometry()), walk_(std::move(walk)),
      checks_(*file_, split_.lookups),
      // Readers take parts no further ahead of the caller than the planner asks for leaves.
      pipeline_(*run.env, run.stop, {threads, kPartsPlannedAhead, kMaxBufferedBytes},
                [this](Part* part) { return plan(part); },
                [this, access]() -> Pipeline::Worker {
                  // std::function needs a copyable body: the reader goes in a shared owner.
                  auto reader = std::make_shared<Reader>(*this, access);
                  return [this, reader](Part& part, Pipeline::Sink& sink) {
                    read(*reader, part, sink);
                  };
                }) {}

bool ParallelScan::plan(Part* part) {
  while (ahead_.size() < kPartsPlannedAhead && plan_scan_part()) {
  }
  if (ahead_.empty()) return plan_check_part(part);
  *part = std::move(ahead_.front());
  ahead_.pop_front();
  return true;
}

bool ParallelScan::plan_scan_part() {
  if (scan_planned_) return false;
  Part part;
  try {
    if (!walk_->next(kLeavesPerPart, &part.leaves)) {
      scan_planned_ = true;
      return false;
    }
    // Asking the kernel for cached pages costs more than it saves: only a cold part is asked for.
    if (!pages_cached(*file_, walk_->page_size(), part.leaves.leaves)) {
      prefetch_pages(*file_, walk_->page_size(), part.leaves.leaves);
    }
  } catch (const DamagedTree& e) {
    part.damage = e.what();  // the rest of the scan becomes one part, which cannot be checked
    part.leaves.end.reset();
  } catch (const std::bad_alloc&) {
    part.damage = "there was no memory to list its pages";
    part.leaves.end.reset();
  }
  part.lower = lower_;
  if (part.leaves.end) {
    lower_ = part.leaves.end;
  } else {
    scan_planned_ = true;
  }
  ahead_.push_back(std::move(part));
  return true;
}

bool ParallelScan::plan_check_part(Part* part) {
  // The trees the query looks rows up in are checked by the readers too, in parts after those
  // of the scan: by then the scan's own lookups have brought their pages in.
  if (checks_planned_) return false;
  size_t tree = 0;
  try {
    if (!checks_.next(&part->leaves, &part->lower, &tree)) return false;
  } catch (const DamagedTree& e) {
    part->damage = e.what();
    checks_planned_ = true;
  } catch (const std::bad_alloc&) {
    part->damage = fmt::format("there was no memory to check the tree rooted at page {}",
                               split_.lookups[tree].root);
    checks_planned_ = true;
  }
  part->check = &split_.lookups[tree];
  return true;
}

void ParallelScan::read(Reader& reader, const Part& part, Pipeline::Sink& sink) const {
  // Prepared on the reader's own thread: the first one reads the schema.
  if (!reader.prepared) {
    reader.prepared = true;
    try {
      const std::string* sql[4] = {&whole_sql_, &split_.first_sql, &split_.middle_sql,
                                   &split_.last_sql};
      for (int i = 0; i < 4; ++i) {
        reader.statements[i] =
            SqliteStatement(reader.connection->get(), *sql[i], SQLITE_PREPARE_PERSISTENT);
      }
    } catch (...) {
      reader.failure = std::current_exception();
    }
  }
  if (reader.failure) std::rethrow_exception(reader.failure);
  if (part.check) {
    check_part(part);
  } else {
    read_part(reader, part, sink);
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

void ParallelScan::check_part(const Part& part) const {
  if (!part.damage.empty()) throw damaged(part.damage);
  try {
    check_part_leaves(*file_, geometry_, part.check->index_tree, part.lower, part.leaves);
  } catch (const DamagedTree& e) {
    throw damaged(e.what());
  }
}

RuntimeFailure ParallelScan::damaged(const std::string& damage) const {
  return RuntimeFailure(fmt::format(
      "{}: the release's B-tree is damaged; {}. Export a sound copy of the release, or set "
      "QUORVANE_THREADS=1 to export what SQLite reads of this one.",
      path_, damage));
}

void ParallelScan::fail_damaged(Statements& statements, const Part& part,
                                const std::string& damage, const Pipeline::Sink& sink) const {
  SqliteStatement& st = bind_part(statements, part);
  while (step(st) && !sink.stopped()) {
  }
  st.reset();
  throw damaged(damage);
}

void ParallelScan::read_part(Reader& reader, const Part& part, Pipeline::Sink& sink) const {
  // A part that is the whole scan reads as one thread does. Any other keeps the whole scan's order
  // only while its leaves are in key order: checked as SQLite reads them, rows handed over after.
  const bool checked = part.lower || part.leaves.end;
  if (checked && !part.damage.empty()) fail_damaged(reader.statements, part, part.damage, sink);
  std::vector<std::unique_ptr<Batch>> held;
  auto batch = std::make_unique<Batch>(kBatchBytes);
  // Hands `b` on unless it has no rows; false when the scan stops.
  auto hand_over = [&sink](std::unique_ptr<Batch>& b) {
    if (b->rows == 0) return true;
    const size_t memory = b->memory();
    return sink.put(std::move(b), memory);
  };
  // Hands the batch on: held until the part is checked, else to the caller.
  auto pass = [&](size_t room) {
    if (checked) {
      held.push_back(std::move(batch));
    } else if (!hand_over(batch)) {
      return false;
    }
    batch = std::make_unique<Batch>(room);
    return true;
  };
  std::string key;
  SqliteStatement& st = bind_part(reader.statements, part);
  {
    std::optional<WatchPages> watch;
    if (checked) {
      reader.check.begin(*file_, part.leaves, part.lower);
      watch.emplace(&reader.check, geometry_.page_size);
    }
    try {
      while (st.step()) {
        if (sink.stopped()) return;
        if (stop_.requested()) {  // the caller may be waiting for this part
          st.reset();
          stop_.throw_if_requested();
        }
        Row row = read_row(st.get(), column_, &key);
        const size_t need = size_t{row.size} + row.key_size;
        if (batch->bytes.size() + need > batch->bytes.capacity() &&
            !pass(std::max(kBatchBytes, need))) {
          return;
        }
        batch->add(row);
        if (batch->rows == kBatchRows && !pass(kBatchBytes)) return;
      }
    } catch (const SqliteError&) {
      failed(st);
    }
    st.reset();
  }
  if (checked) {
    try {
      reader.check.finish();
    } catch (const DamagedTree& e) {
      throw damaged(e.what());
    }
    for (std::unique_ptr<Batch>& b : held) {
      if (!hand_over(b)) return;
    }
  }
  hand_over(batch);
}

bool ParallelScan::next(RowBatch* batch) {
  std::unique_ptr<Batch> taken;
  if (!pipeline_.next(&taken)) return false;
  taken->take(batch);
  return true;
}

}  // namespace quorvane
