// Delta extraction: count line feeds, then parse stretches cut after line feeds on the ordered
// pipeline. The seen-hash set's shards take stretches in order, so each finds its hashes' first
// appearances, and the converting thread writes batches in stretch order: whatever the thread
// count, the result is that of one thread reading line after line.
#include "delta/delta_extract.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "delta/delta_reader.h"
#include "delta/insert_parser.h"
#include "delta/line_count.h"
#include "output/hash_writer.h"
#include "report/failure.h"
#include "report/mutex.h"
#include "report/progress_meter.h"
#include "report/run_log.h"
#include "util/ordered_pipeline.h"
#include "util/seen_hash_set.h"
#include "util/thread_count.h"
#include "util/unicode_space.h"

namespace quorvane {

namespace {

// Many stretches per thread, so a slow one holds up no other; a few lines at least; at most a
// size whose batches in flight take little memory beside the set.
constexpr uint64_t kStretchesPerThread = 32;
constexpr uint64_t kMinStretchBytes = 256;
constexpr uint64_t kMaxStretchBytes = 512 * 1024;

struct Stretch {
  uint64_t index = 0;
};

// The hashes of the data lines of one stretch, in line order, and what the stretch held.
struct Batch {
  std::string text;  // the hashes, one after another
  std::vector<uint32_t> ends;
  std::vector<uint8_t> fresh;  // 1 where that hash appears first
  // The hashes grouped by shard of the set, as the shards look them up.
  std::vector<std::string_view> sharded;  // shard after shard, each in line order
  std::vector<uint32_t> place;            // each one's place in the batch
  std::vector<size_t> from;               // where each shard's hashes begin; one past the last
  std::vector<uint8_t> sharded_fresh;
  uint64_t lines = 0;
  uint64_t extracted = 0;    // rows with a hash
  uint64_t passed_over = 0;  // rows whose hash holds a line break
  uint64_t end = 0;          // where the stretch ended

  std::string_view hash(size_t i) const {
    size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
  void clear() {
    text.clear();
    ends.clear();
    fresh.clear();
    sharded.clear();
    place.clear();
    from.clear();
    sharded_fresh.clear();
    lines = extracted = passed_over = end = 0;
  }
};

using Pipeline = OrderedPipeline<Stretch, Batch>;

// A shard looks up stretch k once done with k - 1, so it finds first appearances. A worker runs
// the lookups that are ready, of any batch, and moves on; whoever ends a batch's last lookup
// hands it to the converting thread. No worker waits for a shard, no ready lookup for a thread.
class Lookups {
 public:
  explicit Lookups(SeenHashSet& set) : set_(set), next_(set.shards(), 0), busy_(set.shards()) {}

  // Hands stretch k's batch over, with its task's sink held open, what cut its parse short and
  // what already failed its lookups.
  void run(uint64_t k, std::unique_ptr<Batch> batch, Pipeline::Sink sink,
           std::exception_ptr parse_failure, std::exception_ptr lookup_failure)
      ABSL_LOCKS_EXCLUDED(mu_) {
    mu_.lock();
    pending_.emplace(k, Pending{std::move(batch), sink, set_.shards(), parse_failure,
                                lookup_failure});
    size_t s;
    while (ready(k, &s)) {
      uint64_t j = next_[s];
      Batch& b = *pending_.at(j).batch;
      busy_[s] = true;
      mu_.unlock();
      std::exception_ptr failure;
      try {
        std::span<const std::string_view> all(b.sharded);
        set_.insert_shard(s, all.subspan(b.from[s], b.from[s + 1] - b.from[s]),
                          b.sharded_fresh.data() + b.from[s]);
      } catch (...) {
        failure = std::current_exception();
      }
      mu_.lock();
      busy_[s] = false;
      ++next_[s];
      Pending& p = pending_.at(j);
      if (failure && !p.lookup_failure) p.lookup_failure = failure;
      if (--p.left == 0) {
        Pending done = std::move(p);
        pending_.erase(j);
        mu_.unlock();
        finish(std::move(done));
        mu_.lock();
      }
    }
    mu_.unlock();
  }

 private:
  struct Pending {
    std::unique_ptr<Batch> batch;
    Pipeline::Sink sink;
    size_t left;  // shards still to look it up
    std::exception_ptr parse_failure;
    std::exception_ptr lookup_failure;
  };

  // A failed lookup hands no batch over; a parse cut short hands over the hashes before it.
  static void finish(Pending done) {
    if (done.lookup_failure) return done.sink.close(done.lookup_failure);
    Batch& b = *done.batch;
    b.fresh.resize(b.place.size());
    for (size_t j = 0; j < b.place.size(); ++j) b.fresh[b.place[j]] = b.sharded_fresh[j];
    done.sink.put(std::move(done.batch));
    done.sink.close(done.parse_failure);
  }

  // A shard free whose next stretch is handed over, from k's shard on.
  bool ready(uint64_t k, size_t* shard) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    size_t n = next_.size();
    for (size_t i = 0; i < n; ++i) {
      size_t s = (k + i) % n;
      if (!busy_[s] && pending_.count(next_[s])) {
        *shard = s;
        return true;
      }
    }
    return false;
  }

  SeenHashSet& set_;
  Mutex mu_;
  std::map<uint64_t, Pending> pending_ ABSL_GUARDED_BY(mu_);  // by stretch
  std::vector<uint64_t> next_ ABSL_GUARDED_BY(mu_);  // per shard: the stretch it looks up next
  std::vector<bool> busy_ ABSL_GUARDED_BY(mu_);
};

// What one thread keeps from stretch to stretch.
struct Worker {
  Worker(const DeltaFile& file, size_t stretch, const std::string& key, StopToken stop)
      : lines(file, stretch, stop), values(key) {}
  StretchReader lines;
  InsertValueReader values;
  std::vector<uint8_t> shard;  // per hash of the batch
};

class Extraction {
 public:
  Extraction(const DeltaFile& input, HashType hash, const RunContext& run)
      : input_(input), key_(hash_type_name(hash)), stop_(run.stop) {
    unsigned threads = conversion_threads();
    stretch_ = std::clamp(input.size() / (threads * kStretchesPerThread), kMinStretchBytes,
                          kMaxStretchBytes);
    stretches_ = std::max<uint64_t>(1, (input.size() + stretch_ - 1) / stretch_);
    unsigned n = static_cast<unsigned>(std::min<uint64_t>(threads, stretches_));
    set_ = std::make_unique<SeenHashSet>(n);
    lookups_ = std::make_unique<Lookups>(*set_);
    // Two stretches per thread keep every thread busy.
    pipeline_ = std::make_unique<Pipeline>(
        *run.env, run.stop, Pipeline::Limits{n, 2 * size_t{n}},
        [this, next = uint64_t{0}](Stretch* s) mutable {
          if (next == stretches_) return false;
          s->index = next++;
          return true;
        },
        [this]() -> Pipeline::Worker {
          auto w = std::make_shared<Worker>(input_, stretch_, key_, stop_);
          return [this, w](Stretch& s, Pipeline::Sink& sink) { work(*w, s.index, sink); };
        });
  }

  Pipeline& pipeline() { return *pipeline_; }
  // Batches written are filled again: new ones would spread the heap over every thread's arena.
  void give_back(std::unique_ptr<Batch> b) ABSL_LOCKS_EXCLUDED(spare_mu_) {
    b->clear();
    MutexLock lock(spare_mu_);
    spares_.push_back(std::move(b));
  }

 private:
  void work(Worker& w, uint64_t k, Pipeline::Sink& sink) {
    std::unique_ptr<Batch> b = spare();
    std::exception_ptr failure, lost;
    try {
      parse(w, k, *b);
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      group(w, *b);
    } catch (...) {
      lost = std::current_exception();  // no lookups: the batch goes as a failed one
      b->from.assign(set_->shards() + 1, 0);
    }
    sink.hold();
    lookups_->run(k, std::move(b), sink, failure, lost);
  }

  std::unique_ptr<Batch> spare() ABSL_LOCKS_EXCLUDED(spare_mu_) {
    MutexLock lock(spare_mu_);
    if (spares_.empty()) return std::make_unique<Batch>();
    std::unique_ptr<Batch> b = std::move(spares_.back());
    spares_.pop_back();
    return b;
  }

  void parse(Worker& w, uint64_t k, Batch& b) {
    w.shard.clear();
    w.lines.start(k * stretch_, k + 1 == stretches_ ? UINT64_MAX : (k + 1) * stretch_);
    std::string_view line;
    while (w.lines.next(&line)) {
      ++b.lines;
      if (stop_.requested()) stop_.throw_if_requested();
      line = trim_unicode_space(line);
      if (line.size() < kInsertInto.size() ||
          std::memcmp(line.data(), kInsertInto.data(), kInsertInto.size()) != 0) {
        continue;
      }
      std::optional<std::string_view> hash = w.values.value(line);
      if (!hash || hash->empty()) continue;
      // A CR reaches a value only inside quotes (file names, see LineReader); in the hash
      // column it would break the one-hash-per-line list, so the row is passed over.
      if (holds_line_break(*hash)) {
        ++b.passed_over;
        continue;
      }
      ++b.extracted;
      b.text.append(*hash);
      b.ends.push_back(static_cast<uint32_t>(b.text.size()));
      w.shard.push_back(static_cast<uint8_t>(set_->shard_of(*hash)));
    }
    b.end = w.lines.end();
  }

  // Groups the batch's hashes by shard.
  void group(const Worker& w, Batch& b) {
    size_t shards = set_->shards(), n = w.shard.size();
    b.from.assign(shards + 1, 0);
    for (uint8_t s : w.shard) ++b.from[s + 1];
    for (size_t s = 0; s < shards; ++s) b.from[s + 1] += b.from[s];
    b.sharded.resize(n);
    b.place.resize(n);
    b.sharded_fresh.resize(n);
    std::vector<size_t> at(b.from.begin(), b.from.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      size_t j = at[w.shard[i]]++;
      b.sharded[j] = b.hash(i);
      b.place[j] = static_cast<uint32_t>(i);
    }
  }

  const DeltaFile& input_;
  const std::string key_;
  const StopToken stop_;
  uint64_t stretch_ = 0;
  uint64_t stretches_ = 0;
  std::unique_ptr<SeenHashSet> set_;
  std::unique_ptr<Lookups> lookups_;
  Mutex spare_mu_;
  std::vector<std::unique_ptr<Batch>> spares_ ABSL_GUARDED_BY(spare_mu_);
  std::unique_ptr<Pipeline> pipeline_;  // last: its threads stop before the rest goes
};

// Writes every hash of the batches at its first appearance, batch after batch.
template <class Writer>
DeltaCounts convert(Extraction& extraction, ProgressRecord& progress, uint64_t* end,
                    Writer& writer) {
  DeltaCounts counts;
  for (std::unique_ptr<Batch> b; extraction.pipeline().next(&b);) {
    for (size_t i = 0; i < b->ends.size(); ++i) {
      if (!b->fresh[i]) continue;
      ++counts.unique;
      writer.add(b->hash(i));
    }
    counts.encountered += b->extracted;
    counts.passed_over += b->passed_over;
    progress.advance(b->lines);
    *end = b->end;
    extraction.give_back(std::move(b));
  }
  return counts;
}

}  // namespace

DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format, const RunContext& run) {
  log("NSRL Source Detected: SQL (.sql)");
  // Opened once, before the count, so count and extraction read the same file and a change
  // after the open fails the run. An unopenable input warns in the count, then fails the run.
  std::optional<DeltaFile> input;
  std::exception_ptr open_failure;
  uint64_t total_lines = 0;
  try {
    input.emplace(*run.env, input_path);
    total_lines = count_file_line_feeds(*input, run);
  } catch (const CancelledError&) {
    throw;  // a stop, not a failure of the count
  } catch (const std::exception& e) {
    if (!input) open_failure = std::current_exception();
    total_lines = 0;
    log(fmt::format("Could not pre-count lines (continuing without percent): {}", e.what()),
        Level::Warning);
  }
  if (total_lines > 0) {
    log(fmt::format("Estimated progress total from file line count: {} lines (estimated)",
                    total_lines));
  } else {
    log("Progress total unknown; showing processed line count only.");
  }
  ProgressRecord progress;
  // Destroyed unfinished on a failure: the meter then ends without its completion entry.
  MeterThread meter(progress, total_lines > 0 ? total_lines : MeterThread::kNoTotal, "lines",
                    *run.progress, *run.env);

  // Failing before the output is created leaves an existing output untouched. Unwinding closes
  // the output, stops the workers, then closes the input.
  if (open_failure) std::rethrow_exception(open_failure);
  Extraction extraction(*input, hash, run);
  DeltaCounts counts = with_hash_writer(format, output_path, hash, run, [&](auto& writer) {
    uint64_t end = 0;
    DeltaCounts c = convert(extraction, progress, &end, writer);
    input->check_read_to(end);
    log_passed_over_line_breaks(c.passed_over);
    writer.finish();
    return c;
  });
  input->close();
  meter.finish();

  log(fmt::format("Delta extraction complete. Total hash rows encountered: {}",
                  counts.encountered));
  log(fmt::format("Delta extraction complete. Unique hashes written: {}", counts.unique));
  return counts;
}

}  // namespace quorvane
