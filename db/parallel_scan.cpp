// Planning, reading and handing over the parts of a split scan.
#include "db/parallel_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "db/distinct_scan.h"
#include "db/read_ahead_vfs.h"
#include "db/stretch_check.h"
#include "output/hash_writer.h"
#include "report/failure.h"
#include "util/cancel.h"

namespace quorvane {

namespace {

// SQLite calls the handler about once per this many virtual machine steps, so a long step that
// yields no row still notices a cancel. A nonzero return ends that step with SQLITE_INTERRUPT.
constexpr int kProgressOps = 1000;
int interrupt_when_cancelled(void*) { return cancel_requested() ? 1 : 0; }

// The length goes in as four bytes in host order, the form ChunkReader::next copies back out. A
// text "ab" of kind kText thus takes 1 + 4 + 2 = 7 bytes, and a NULL only its kind byte.
void append_u32(std::string* out, size_t n) {
  uint32_t v = static_cast<uint32_t>(n);
  out->append(reinterpret_cast<const char*>(&v), 4);
}

// Binds the bound of a range that begins after the table separator `key` (its rowid and all
// below lie left of it) or at the index separator `key`, a text in the database's encoding.
void bind_bound(sqlite3_stmt* st, int at, const TreeKey& key, bool by_rowid, int encoding) {
  // With separator rowid 500 this binds 501: rowid 500 belongs to the part that ends there, and
  // the next part begins at 501.
  if (by_rowid) {
    sqlite3_bind_int64(st, at, key.integer + 1);
  } else {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the part that
    // owns `key` must outlive every step of the statement.
    sqlite3_bind_text64(st, at, key.bytes.data(), key.bytes.size(), SQLITE_STATIC,
                        static_cast<unsigned char>(encoding));
  }
}

}  // namespace

std::string_view ChunkReader::take(size_t n) {
  std::string_view s = rest_.substr(0, n);
  rest_.remove_prefix(s.size());
  return s;
}

// The views put in `row` point into the chunk itself and hold only as long as its bytes stay in
// place. Both are emptied first, so a NULL leaves nothing of the row before.
bool ChunkReader::next(ChunkRow* row) {
  if (rest_.empty()) return false;
  row->kind = static_cast<ChunkRow::Kind>(rest_[0]);
  rest_.remove_prefix(1);
  row->text = {};
  row->distinct_key = {};
  if (row->kind == ChunkRow::kNull) return true;
  uint32_t n;
  std::memcpy(&n, take(4).data(), 4);
  row->text = take(n);
  if (row->kind == ChunkRow::kOther) {
    std::memcpy(&n, take(4).data(), 4);
    row->distinct_key = take(n);
  }
  return true;
}

ParallelScan::ParallelScan(const std::string& path, SqliteConnection::Access access,
                           const ScanSplit& split, const std::string& whole_sql, int column,
                           int fd, std::unique_ptr<BtreeWalk> walk, unsigned threads)
    : path_(path), split_(split), whole_sql_(whole_sql), column_(column), fd_(fd),
      geometry_(walk->geometry()) {
  for (unsigned i = 0; i < threads; ++i) {
    // Block reads: warm, 2 million rows, 16% less wall time where the leaves lie close together.
    auto connection = std::make_unique<SqliteConnection>(path, access, read_ahead_vfs());
    sqlite3* db = connection->get();
    // Without a memory map SQLite fetches pages through the VFS's read calls, which is where
    // read_ahead_vfs() can serve them from its block.
    sqlite3_exec(db, "pragma mmap_size = 0; pragma temp_store = memory;", nullptr, nullptr,
                 nullptr);
    sqlite3_progress_handler(db, kProgressOps, interrupt_when_cancelled, nullptr);
    connections_.push_back(std::move(connection));
  }
  try {
    threads_.emplace_back([this, w = std::move(walk)]() mutable { plan(std::move(w)); });
    for (auto& c : connections_) threads_.emplace_back([this, c = c.get()] { read(c); });
  } catch (...) {
    // When the constructor throws, the destructor does not run, and destroying a std::thread that
    // is still joinable ends the process. The threads already started must therefore be stopped
    // and joined here.
    stop();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

ParallelScan::~ParallelScan() {
  stop();
  for (std::thread& t : threads_) t.join();
}

void ParallelScan::stop() {
  stopping_.store(true);
  // Taking the lock after setting the flag closes a gap: a thread that tested its condition before
  // the store is already waiting by now, so the signal reaches it.
  MutexLock lock(mu_);
  changed_.signal_all();
  ready_.signal();
}

bool ParallelScan::wait_to_plan() {
  MutexLock lock(mu_);
  changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // Parts planned but not yet taken stay at 32 or fewer: with 40 planned and 8 taken the planner
    // waits, and it goes on once a ninth is taken.
    return stopping_.load() || parts_planned_ - parts_taken_ < kPartsPlannedAhead;
  });
  return !stopping_.load();
}

void ParallelScan::add_part(Part part) {
  MutexLock lock(mu_);
  // Only the planner thread adds parts, so the indexes follow scan order, which is the order
  // next_chunk() hands the parts out in.
  part.index = parts_planned_++;
  planned_.push_back(std::move(part));
  changed_.signal_all();
}

// Each call yields one part and leaves `plan` at the place to go on from. A failure is put in the
// part's damage instead of being thrown, so it reaches the caller in turn, after the rows of the
// scan.
bool ParallelScan::next_check(CheckPlan* plan, Part* part) {
  while (plan->tree < split_.lookups.size()) {
    const LookupTree& tree = split_.lookups[plan->tree];
    part->check = &tree;
    try {
      if (!plan->walk) {
        BtreePage root;
        if (!root.read(fd_, geometry_, tree.root) || root.index_tree() != tree.index_tree) {
          throw DamagedTree(fmt::format("page {} is not the root of a tree", tree.root));
        }
        // A root that is itself a leaf has no interior pages to walk: the whole tree is one part
        // of one page, without a lower or an upper bound.
        if (!root.interior()) {
          part->stretch.leaves.push_back(tree.root);
          ++plan->tree;
          return true;
        }
        plan->walk = std::make_unique<BtreeWalk>(fd_, tree.root, tree.index_tree,
                                                 BtreeWalk::Purpose::kCheck);
        plan->lower.reset();
        if (!plan->walk->splittable()) {
          throw DamagedTree(fmt::format(
              "the leftmost path of the tree rooted at page {} cannot be read", tree.root));
        }
      }
      if (plan->walk->next(kLeavesPerCheckPart, &part->stretch)) {
        if (!pages_cached(fd_, plan->walk->page_size(), part->stretch.leaves)) {
          prefetch_pages(fd_, plan->walk->page_size(), part->stretch.leaves);
        }
        // Neighbouring parts share a separator: the end of one is the lower bound of the next. A
        // stretch without an end is the tree's last, so the next call opens the following tree.
        part->lower = plan->lower;
        plan->lower = part->stretch.end;
        if (part->stretch.end) return true;
        plan->walk.reset();
        ++plan->tree;
        return true;
      }
      plan->walk.reset();
      ++plan->tree;
    } catch (const DamagedTree& e) {
      part->damage = e.what();
    } catch (const std::bad_alloc&) {
      part->damage =
          fmt::format("there was no memory to check the tree rooted at page {}", tree.root);
    }
    if (!part->damage.empty()) {
      plan->walk.reset();
      // Moving past the last tree makes any later call return false, so the damaged part is the
      // last one planned.
      plan->tree = split_.lookups.size();
      return true;
    }
  }
  return false;
}

void ParallelScan::plan(std::unique_ptr<BtreeWalk> walk) {
  std::optional<TreeKey> lower;
  bool scan_done = false;
  while (!scan_done && wait_to_plan()) {
    Part part;
    try {
      if (!walk->next(kLeavesPerPart, &part.stretch)) break;
      // Asking the kernel for cached pages costs more than it saves: only a cold part is asked for.
      if (!pages_cached(fd_, walk->page_size(), part.stretch.leaves)) {
        prefetch_pages(fd_, walk->page_size(), part.stretch.leaves);
      }
    } catch (const DamagedTree& e) {
      part.damage = e.what();  // the rest of the scan becomes one part, which cannot be checked
      part.stretch.end.reset();
    } catch (const std::bad_alloc&) {
      part.damage = "there was no memory to list its pages";
      part.stretch.end.reset();
    }
    part.lower = lower;
    // A missing end means the part runs to the end of the scan. Damage clears the end too, so the
    // loop stops there and that part covers all that is left.
    if (part.stretch.end) {
      lower = part.stretch.end;
    } else {
      scan_done = true;
    }
    add_part(std::move(part));
  }
  // The trees the query looks rows up in are checked by the readers too, in parts after those of
  // the scan: by then the scan's own lookups have brought their pages in.
  CheckPlan checks;
  while (wait_to_plan()) {
    Part check;
    if (!next_check(&checks, &check)) break;
    bool damaged = !check.damage.empty();
    add_part(std::move(check));
    if (damaged) break;
  }
  // This is reached on a stop or an early break as well. Readers waiting for a part and a caller
  // waiting for the next one both need planning_done_ to learn that no more will come.
  MutexLock lock(mu_);
  planning_done_ = true;
  changed_.signal_all();
  ready_.signal();
}

void ParallelScan::read(SqliteConnection* connection) {
  // Statements: the whole query, then the first, middle and last ranges.
  sqlite3_stmt* statements[4] = {};
  // An exception must not leave the thread function, so a failed prepare is kept and delivered as
  // the result of each part this reader takes. The caller then meets it in scan order.
  std::exception_ptr failure;
  try {
    const std::string* sql[4] = {&whole_sql_, &split_.first_sql, &split_.middle_sql,
                                 &split_.last_sql};
    for (int i = 0; i < 4; ++i) {
      if (sqlite3_prepare_v3(connection->get(), sql[i]->c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                             &statements[i], nullptr) != SQLITE_OK) {
        throw SqliteError(sqlite_message(connection->get()));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  StretchCheck check(geometry_, !split_.by_rowid);
  for (;;) {
    Part part;
    {
      MutexLock lock(mu_);
      changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
        // Readers also stay within 32 parts of the caller: while it takes from part 5, part 36 may
        // start but part 37 waits. If the wait ends with nothing planned, planning is done and the
        // reader leaves.
        return stopping_.load() || (planning_done_ && planned_.empty()) ||
               (!planned_.empty() && planned_.front().index < writing_ + kPartsPlannedAhead);
      });
      if (stopping_.load() || planned_.empty()) break;
      part = std::move(planned_.front());
      planned_.pop_front();
      ++parts_taken_;
      results_[part.index];
      // The planner may be waiting for parts_taken_ to rise, and another reader may now be able to
      // take the new front part.
      changed_.signal_all();
    }
    if (failure) {
      deliver(part.index, nullptr, true, failure);
      continue;
    }
    try {
      if (part.check) {
        check_part(part);
        continue;
      }
      read_part(statements, &check, part);
    } catch (...) {
      // Chunks of this part delivered before the failure stay queued; next_chunk() hands them out
      // first and throws afterwards.
      deliver(part.index, nullptr, true, std::current_exception());
    }
  }
  for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
}

// The bounds that are present pick the statement: none gives the whole query, only an end the
// first range, only a lower bound the last, both a middle one. Clearing the bindings drops
// pointers into the keys of the part before, which no longer exists.
sqlite3_stmt* ParallelScan::bind_part(sqlite3_stmt* (&statements)[4], const Part& part) const {
  const bool first = !part.lower, last = !part.stretch.end;
  sqlite3_stmt* st = first ? (last ? statements[0] : statements[1])
                           : (last ? statements[3] : statements[2]);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (!first) bind_bound(st, 1, *part.lower, split_.by_rowid, geometry_.text_encoding);
  if (!last) bind_bound(st, 2, *part.stretch.end, split_.by_rowid, geometry_.text_encoding);
  return st;
}

void ParallelScan::check_part(const Part& part) {
  if (!part.damage.empty()) throw damaged(part.damage);
  // The reader's own StretchCheck is set up for the scanned tree. A tree looked up in may be of
  // the other kind, index or rowid table, so it gets a check of its own.
  StretchCheck check(geometry_, part.check->index_tree);
  check.begin(fd_, part.stretch, part.lower);
  try {
    check.finish();
  } catch (const DamagedTree& e) {
    throw damaged(e.what());
  }
  // An empty, complete result still has to be delivered, or next_chunk() would wait at this index
  // for good.
  deliver(part.index, nullptr, true, nullptr);
}

RuntimeFailure ParallelScan::damaged(const std::string& damage) const {
  return RuntimeFailure(fmt::format(
      "{}: the release's B-tree is damaged; {}. Export a sound copy of the release, or set "
      "QUORVANE_THREADS=1 to export what SQLite reads of this one.",
      path_, damage));
}

void ParallelScan::fail_damaged(sqlite3_stmt* (&statements)[4], const Part& part,
                                const std::string& damage) const {
  sqlite3_stmt* st = bind_part(statements, part);
  int rc;
  // The rows are thrown away; the query runs only to see whether SQLite itself fails on this
  // range, in which case its message is the one reported.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (stopping_.load(std::memory_order_relaxed)) break;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::string message = sqlite_message(sqlite3_db_handle(st));
    sqlite3_reset(st);
    // The progress handler's interrupt arrives here as an SQLite error, so a cancel has to be
    // ruled out before the message is reported as one.
    throw_if_cancelled();
    throw SqliteError(message);
  }
  sqlite3_reset(st);
  throw damaged(damage);
}

void ParallelScan::read_part(sqlite3_stmt* (&statements)[4], StretchCheck* check,
                             const Part& part) {
  // A part that is the whole scan reads as one thread reads. Any other reads in the order of the
  // whole scan only where its leaves are in key order between the separators around it: they
  // are checked as SQLite reads them, and the part's rows are handed over once they are.
  const bool checked = part.lower || part.stretch.end;
  if (checked && !part.damage.empty()) fail_damaged(statements, part, part.damage);
  std::vector<std::string> held;
  std::string chunk;
  // A chunk is passed on once it reaches 65,536 bytes, so the row that crosses the limit starts
  // below it. A 64-character text adds 69 bytes, at most 65,604 in all, which fits the reserve
  // without another allocation.
  chunk.reserve(kChunkBytes + 256);
  sqlite3_stmt* st = bind_part(statements, part);
  {
    std::optional<ObservePages> observe;
    if (checked) {
      check->begin(fd_, part.stretch, part.lower);
      observe.emplace(check, geometry_.page_size);
    }
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        std::string message = sqlite_message(sqlite3_db_handle(st));
        sqlite3_reset(st);
        throw_if_cancelled();
        throw SqliteError(message);
      }
      if (stopping_.load(std::memory_order_relaxed)) return;
      if (cancel_requested()) {  // the caller may be waiting for this part
        sqlite3_reset(st);
        throw_if_cancelled();
      }
      int type = sqlite3_column_type(st, column_);
      if (type == SQLITE_NULL) {
        chunk += ChunkRow::kNull;
      } else {
        std::string key;
        // The type and the key are taken before sqlite3_column_text, which may convert a number or
        // blob to text in place and so change what later calls see.
        if (type != SQLITE_TEXT) key = DistinctValues::other_key(st, column_);
        const unsigned char* text = sqlite3_column_text(st, column_);
        size_t n = static_cast<size_t>(sqlite3_column_bytes(st, column_));
        std::string_view value(reinterpret_cast<const char*>(text), n);
        chunk += type != SQLITE_TEXT       ? ChunkRow::kOther
                 : is_plain_json_text(value) ? ChunkRow::kPlain
                                             : ChunkRow::kText;
        append_u32(&chunk, n);
        chunk.append(value);
        if (type != SQLITE_TEXT) {
          append_u32(&chunk, key.size());
          chunk += key;
        }
      }
      if (chunk.size() >= kChunkBytes) {
        if (checked) {
          held.push_back(std::move(chunk));
          chunk = std::string();
          chunk.reserve(kChunkBytes + 256);
        } else {
          if (!deliver(part.index, &chunk, false, nullptr)) return;
          // deliver() moved the string's contents away; clearing it gives it a known empty state
          // before the next row is appended.
          chunk.clear();
        }
      }
    }
    sqlite3_reset(st);
  }
  if (checked) {
    try {
      // This comes before any held chunk is delivered, so a part that fails its check gives the
      // caller no rows at all.
      check->finish();
    } catch (const DamagedTree& e) {
      throw damaged(e.what());
    }
    for (std::string& c : held) {
      if (!deliver(part.index, &c, false, nullptr)) return;
    }
  }
  // The last chunk may be empty; the call is still needed to mark the part complete.
  deliver(part.index, &chunk, true, nullptr);
}

bool ParallelScan::deliver(size_t index, std::string* chunk, bool complete,
                           std::exception_ptr failure) {
  MutexLock lock(mu_);
  // Readers ahead of the caller wait while much is buffered; the part being taken never does.
  changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // The part being taken is exempt because later parts could fill the buffer while the caller
    // waits for this very one, and then neither side could move. The limit is tested before the
    // chunk is added, so the total can pass it by the chunks let in.
    return stopping_.load() || index == writing_ || buffered_bytes_ < kMaxBufferedBytes;
  });
  if (stopping_.load()) return false;
  Result& r = results_[index];
  if (chunk && !chunk->empty()) {
    buffered_bytes_ += chunk->size();
    r.chunks.push_back(std::move(*chunk));
  }
  r.complete = complete;
  r.failure = failure;
  if (index == writing_) ready_.signal();
  return true;
}

bool ParallelScan::next_chunk(std::string* chunk) {
  MutexLock lock(mu_);
  for (;;) {
    ready_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      if (planning_done_ && writing_ == parts_planned_) return true;
      auto it = results_.find(writing_);
      return it != results_.end() && (!it->second.chunks.empty() || it->second.complete);
    });
    if (planning_done_ && writing_ == parts_planned_) {
      throw_if_cancelled();  // planning may have given up on it
      return false;
    }
    Result& r = results_[writing_];
    // Chunks come before the failure or completion mark, so all that a part delivered is handed
    // out before its end is acted on.
    if (!r.chunks.empty()) {
      *chunk = std::move(r.chunks.front());
      r.chunks.pop_front();
      bool readers_wait = buffered_bytes_ >= kMaxBufferedBytes;
      buffered_bytes_ -= chunk->size();
      // Readers are woken only when the total drops through the limit: from 16,800,000 bytes, a
      // chunk of 65,536 leaves 16,734,464, below 16,777,216. Other removals change nothing they
      // wait for.
      if (readers_wait && buffered_bytes_ < kMaxBufferedBytes) changed_.signal_all();
      return true;
    }
    if (r.failure) {
      std::exception_ptr failure = r.failure;
      // Nothing after a failed part will be taken, so the planner and the readers are told to stop
      // before the exception goes to the caller.
      stopping_.store(true);
      changed_.signal_all();
      std::rethrow_exception(failure);
    }
    results_.erase(writing_);
    // Moving on makes the next part exempt from the buffer limit and lets readers take one part
    // further ahead, so both kinds of waiter are woken. The loop then looks at that part, which
    // may already have chunks.
    ++writing_;
    changed_.signal_all();
  }
}

}  // namespace quorvane
