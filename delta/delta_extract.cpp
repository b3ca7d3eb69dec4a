// Delta extraction: count the line feeds, then read the delta once more, cut into stretches
// that end after line feeds (StretchReader), on the ordered pipeline. A worker parses a
// stretch into a batch of hashes and looks them up in the seen-hash set, whose shards take
// the stretches in order (ShardTurns), so each shard finds the first appearance of each of its
// hashes. The converting thread takes the batches in stretch order, writes the hashes found
// new and counts the lines for progress. Results are thus those of one thread reading line
// after line, whatever the number of threads.
#include "delta/delta_extract.h"

#include <algorithm>
#include <cstring>
#include <exception>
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

// Stretches are cut from the file's size: many per thread, so that a slow one holds up no
// other, at least a few lines each, and at most a size whose batches in flight take little
// memory beside the set.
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
  uint64_t lines = 0;
  uint64_t extracted = 0;    // rows with a hash
  uint64_t passed_over = 0;  // rows whose hash holds a line break
  uint64_t end = 0;          // where the stretch ended

  std::string_view hash(size_t i) const {
    size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

using Pipeline = OrderedPipeline<Stretch, Batch>;

// The turns of the set's shards: a shard looks up the hashes of stretch k once it is done
// with stretch k - 1. Every stretch taken passes every shard's turn on, failed or not.
class ShardTurns {
 public:
  explicit ShardTurns(size_t shards) : next_(shards, 0) {}

  // Waits until a shard still to do for stretch k (`todo[s]`) has its turn; returns it.
  size_t wait(uint64_t k, const std::vector<bool>& todo) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    size_t s = 0;
    turn_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      for (s = 0; s < next_.size(); ++s) {
        if (todo[s] && next_[s] == k) return true;
      }
      return false;
    });
    return s;
  }
  void pass(size_t s) ABSL_LOCKS_EXCLUDED(mu_) {
    {
      MutexLock lock(mu_);
      ++next_[s];
    }
    turn_.signal_all();
  }

 private:
  Mutex mu_;
  CondVar turn_;
  std::vector<uint64_t> next_ ABSL_GUARDED_BY(mu_);  // per shard: the stretch it looks up next
};

// What one thread keeps from stretch to stretch.
struct Worker {
  Worker(const DeltaFile& file, size_t stretch, const std::string& key, StopToken stop,
         size_t shards)
      : lines(file, stretch, stop), values(key), hashes(shards), index(shards), todo(shards) {}
  StretchReader lines;
  InsertValueReader values;
  std::vector<uint8_t> shard;                          // per hash of the batch
  std::vector<std::vector<std::string_view>> hashes;   // per shard: its hashes of the batch
  std::vector<std::vector<uint32_t>> index;            // ... and their places in the batch
  std::vector<uint8_t> fresh;
  std::vector<bool> todo;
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
    turns_ = std::make_unique<ShardTurns>(n);
    // Two stretches per thread keep every thread busy.
    pipeline_ = std::make_unique<Pipeline>(
        *run.env, run.stop, Pipeline::Limits{n, 2 * size_t{n}},
        [this, next = uint64_t{0}](Stretch* s) mutable {
          if (next == stretches_) return false;
          s->index = next++;
          return true;
        },
        [this]() -> Pipeline::Worker {
          auto w = std::make_shared<Worker>(input_, stretch_, key_, stop_, set_->shards());
          return [this, w](Stretch& s, Pipeline::Sink& sink) { work(*w, s.index, sink); };
        });
  }

  Pipeline& pipeline() { return *pipeline_; }

 private:
  // Parses stretch k, looks its hashes up and hands the batch over. A failure of the parse
  // ends the batch: it reaches the converting thread after the hashes found before it. A
  // failed lookup hands no batch over.
  void work(Worker& w, uint64_t k, Pipeline::Sink& sink) {
    auto b = std::make_unique<Batch>();
    std::exception_ptr failure;
    try {
      parse(w, k, *b);
    } catch (...) {
      failure = std::current_exception();
    }
    look_up(w, k, *b);
    if (sink.put(std::move(b)) && failure) std::rethrow_exception(failure);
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

  // Looks the batch's hashes up, each shard's in its turn; throws what a lookup threw once
  // every shard's turn is passed on.
  void look_up(Worker& w, uint64_t k, Batch& b) {
    size_t shards = set_->shards();
    for (size_t s = 0; s < shards; ++s) {
      w.hashes[s].clear();
      w.index[s].clear();
    }
    for (size_t i = 0; i < w.shard.size(); ++i) {
      w.hashes[w.shard[i]].push_back(b.hash(i));
      w.index[w.shard[i]].push_back(static_cast<uint32_t>(i));
    }
    b.fresh.resize(w.shard.size());
    std::fill(w.todo.begin(), w.todo.end(), true);
    std::exception_ptr failure;
    for (size_t done = 0; done < shards; ++done) {
      size_t s = turns_->wait(k, w.todo);
      w.todo[s] = false;
      if (!failure) {
        try {
          w.fresh.resize(w.hashes[s].size());
          set_->insert_shard(s, w.hashes[s], w.fresh.data());
          for (size_t j = 0; j < w.fresh.size(); ++j) b.fresh[w.index[s][j]] = w.fresh[j];
        } catch (...) {
          failure = std::current_exception();
        }
      }
      turns_->pass(s);
    }
    if (failure) std::rethrow_exception(failure);
  }

  const DeltaFile& input_;
  const std::string key_;
  const StopToken stop_;
  uint64_t stretch_ = 0;
  uint64_t stretches_ = 0;
  std::unique_ptr<SeenHashSet> set_;
  std::unique_ptr<ShardTurns> turns_;
  std::unique_ptr<Pipeline> pipeline_;  // last: its threads stop before the rest goes
};

// Writes every hash of the batches at its first appearance, batch after batch.
template <class Writer>
DeltaCounts convert(Pipeline& pipeline, ProgressRecord& progress, uint64_t* end, Writer& writer) {
  DeltaCounts counts;
  for (std::unique_ptr<Batch> b; pipeline.next(&b);) {
    for (size_t i = 0; i < b->ends.size(); ++i) {
      if (!b->fresh[i]) continue;
      ++counts.unique;
      writer.add(b->hash(i));
    }
    counts.encountered += b->extracted;
    counts.passed_over += b->passed_over;
    progress.advance(b->lines);
    *end = b->end;
  }
  return counts;
}

}  // namespace

DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format, const RunContext& run) {
  log("NSRL Source Detected: SQL (.sql)");
  // The delta is opened once, before it is counted: the count and the extraction read the same
  // file, and a change after the open (cut short, grown) fails the run at the end of the read.
  // An input that cannot be opened is a failure of the count (a warning) and then of the run.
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
                    *run.progress);

  // The input is opened before the output is created, so an input that cannot be read leaves
  // an existing output untouched. Unwinding closes the output, stops the workers, then closes
  // the input.
  if (open_failure) std::rethrow_exception(open_failure);
  Extraction extraction(*input, hash, run);
  DeltaCounts counts = with_hash_writer(format, output_path, hash, [&](auto& writer) {
    uint64_t end = 0;
    DeltaCounts c = convert(extraction.pipeline(), progress, &end, writer);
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
