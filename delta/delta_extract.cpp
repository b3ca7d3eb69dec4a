// Delta extraction: count the line feeds, then read the delta once more, cut into stretches
// that end after line feeds (StretchReader), on a pool of worker threads. A worker parses a
// stretch into a batch of hashes; the seen-hash set is split into parts by the hashes' mix,
// and each part looks up its own hashes batch after batch in line order, so it finds the first
// appearance of each; a worker takes whichever step is ready. The converting thread walks each
// batch in line order, writes the hashes their parts found new and counts the lines for
// progress. Results are thus those of one thread reading line after line, whatever the number
// of threads.
#include "delta/delta_extract.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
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
#include "util/cancel.h"
#include "util/seen_hash_set.h"
#include "util/thread_count.h"
#include "util/unicode_space.h"

namespace quorvane {

namespace {

// About 2,000 lines of a NIST delta: large enough that handing a batch over costs little, small
// enough that the batches in flight (two per worker) take little memory beside the set.
constexpr size_t kStretchBytes = 512 * 1024;
std::atomic<size_t> stretch_bytes_for_testing{0};

// Probes of a set of millions of hashes miss the cache: each hash's slot is asked of memory
// this many hashes before it is looked up.
constexpr size_t kPrefetchAhead = 8;

// One part's share of a batch. Parts are looked up side by side: each on cache lines of its
// own, as are batches.
struct alignas(64) Part {
  std::vector<uint32_t> index;  // the positions of the part's hashes in the batch
  std::vector<uint8_t> fresh;   // 1 where that hash appears first
};

// The hashes of the data lines of one stretch, in line order, and what the stretch held.
struct alignas(64) Batch {
  std::string text;  // the hashes, one after another
  std::vector<uint32_t> ends;
  std::vector<uint8_t> part;  // each hash's part of the set
  std::vector<Part> parts;
  uint64_t lines = 0;
  uint64_t extracted = 0;    // rows with a hash
  uint64_t passed_over = 0;  // rows whose hash holds a line break
  uint64_t end = 0;          // where the stretch ended
  // What cut the stretch short, after the hashes above, or failed a lookup (then none of the
  // hashes is written).
  std::exception_ptr error;
  bool looked_up = true;  // false once a lookup failed

  void clear() {
    text.clear();
    ends.clear();
    part.clear();
    for (Part& p : parts) {
      p.index.clear();
      p.fresh.clear();
    }
    lines = extracted = passed_over = end = 0;
    error = nullptr;
    looked_up = true;
  }
  std::string_view hash(size_t i) const {
    size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

// The workers and the batches they share. Batch k lives in slot k % slots; a stretch is parsed
// once its slot is free, a part looks up batch k once batch k is parsed and the part is done
// with batch k - 1, and the converting thread takes batch k once every part is done with it.
class Pipeline {
 public:
  Pipeline(const FileByteSource& input, HashType hash, unsigned threads)
      : key_(hash_type_name(hash)),
        stretch_(stretch_bytes_for_testing.load() ? stretch_bytes_for_testing.load() : kStretchBytes),
        stretches_(std::max<uint64_t>(1, (input.size() + stretch_ - 1) / stretch_)) {
    unsigned n = static_cast<unsigned>(std::min<uint64_t>(threads, stretches_));
    sets_.push_back(std::make_unique<SeenHashSet>());
    for (unsigned p = 1; p < n; ++p) sets_.push_back(sets_[0]->new_part());
    batches_ = std::vector<Batch>(2 * n);  // two per worker keep every worker busy
    for (Batch& b : batches_) b.parts.resize(n);
    for (unsigned w = 0; w < n; ++w) {
      readers_.push_back(std::make_unique<Reader>(input, stretch_, key_));
    }
    {
      MutexLock lock(mu_);
      parsed_.assign(batches_.size(), kNone);
      parts_done_.assign(batches_.size(), 0);
      part_next_.assign(n, 0);
      part_busy_.assign(n, false);
    }
    // Where the system refuses a thread (address space short), the workers it started share
    // all the work: any worker takes any step. None at all fails the run.
    try {
      for (unsigned w = 0; w < n; ++w) workers_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
      if (workers_.empty()) throw;
    } catch (...) {
      stop_workers();
      throw;
    }
  }
  // Also on a failure of the converting thread: the workers stop after their current step.
  ~Pipeline() { stop_workers(); }

  uint64_t stretches() const { return stretches_; }
  size_t parts() const { return sets_.size(); }

  // Batch k once every part has looked it up.
  const Batch& take(uint64_t k) ABSL_LOCKS_EXCLUDED(mu_) {
    size_t s = k % batches_.size();
    MutexLock lock(mu_);
    ready_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return parsed_[s] == k && parts_done_[s] == parts();
    });
    return batches_[s];
  }
  // Frees batch k's slot for the stretch `slots` later.
  void release(uint64_t k) ABSL_LOCKS_EXCLUDED(mu_) {
    size_t s = k % batches_.size();
    batches_[s].clear();
    {
      MutexLock lock(mu_);
      parsed_[s] = kNone;
      parts_done_[s] = 0;
      ++next_emit_;
    }
    work_.signal();
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  static constexpr size_t kParse = SIZE_MAX;

  struct Step {
    uint64_t batch;
    size_t part;  // kParse: parse the stretch
  };

  // A lookup that is ready, else the next stretch if its slot is free.
  bool take_step(size_t w, Step* step) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    for (size_t i = 0; i < parts(); ++i) {
      size_t p = (w + i) % parts();
      uint64_t k = part_next_[p];
      if (!part_busy_[p] && k < stretches_ && parsed_[k % batches_.size()] == k) {
        part_busy_[p] = true;
        *step = {k, p};
        return true;
      }
    }
    if (next_parse_ < stretches_ && next_parse_ < next_emit_ + batches_.size()) {
      *step = {next_parse_++, kParse};
      return true;
    }
    return false;
  }

  void stop_workers() ABSL_LOCKS_EXCLUDED(mu_) {
    {
      MutexLock lock(mu_);
      stop_ = true;
    }
    work_.signal_all();
    for (std::thread& t : workers_) t.join();
  }

  void work(size_t w) {
    Reader& reader = *readers_[w];
    mu_.lock();
    for (;;) {
      Step step;
      work_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return stop_ || take_step(w, &step); });
      if (stop_) break;
      mu_.unlock();
      Batch& b = batches_[step.batch % batches_.size()];
      std::exception_ptr failure;
      if (step.part == kParse) {
        parse(step.batch, b, reader.lines, reader.values);
      } else {
        try {
          look_up(step.part, b);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      mu_.lock();
      if (step.part == kParse) {
        parsed_[step.batch % batches_.size()] = step.batch;
        work_.signal_all();
      } else {
        part_busy_[step.part] = false;
        ++part_next_[step.part];
        if (failure) {
          if (b.looked_up) b.error = failure;
          b.looked_up = false;
        }
        if (++parts_done_[step.batch % batches_.size()] == parts()) ready_.signal();
      }
    }
    mu_.unlock();
  }

  // Parses stretch k into `b`. A failure ends the batch: it reaches the converting thread
  // after the hashes found before it.
  void parse(uint64_t k, Batch& b, StretchReader& reader, InsertValueReader& values) {
    try {
      reader.start(k * stretch_, k + 1 == stretches_ ? UINT64_MAX : (k + 1) * stretch_);
      std::string_view line;
      while (reader.next(&line)) {
        ++b.lines;
        if (cancel_requested()) throw_if_cancelled();
        line = trim_unicode_space(line);
        if (line.size() < kInsertInto.size() ||
            std::memcmp(line.data(), kInsertInto.data(), kInsertInto.size()) != 0) {
          continue;
        }
        std::optional<std::string_view> hash = values.value(line);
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
        SeenHashSet::Prepared p;
        sets_[0]->prepare(*hash, &p);  // every part prepares alike
        size_t part = SeenHashSet::part_of(p, parts());
        b.part.push_back(static_cast<uint8_t>(part));
        b.parts[part].index.push_back(static_cast<uint32_t>(b.ends.size() - 1));
      }
      b.end = reader.end();
    } catch (...) {
      b.error = std::current_exception();
    }
  }

  // Looks up part p's hashes of `b` in its set, in line order. Each hash is prepared again
  // here (the batch keeps only its part), kPrefetchAhead hashes before its lookup.
  void look_up(size_t p, Batch& b) {
    SeenHashSet& set = *sets_[p];
    const std::vector<uint32_t>& index = b.parts[p].index;
    std::vector<uint8_t>& fresh = b.parts[p].fresh;
    fresh.resize(index.size());
    std::array<SeenHashSet::Prepared, kPrefetchAhead> ahead;
    for (size_t j = 0; j < index.size() + kPrefetchAhead; ++j) {
      SeenHashSet::Prepared& slot = ahead[j % kPrefetchAhead];
      if (j >= kPrefetchAhead) {
        size_t i = j - kPrefetchAhead;
        fresh[i] = set.insert(slot, b.hash(index[i]));
      }
      if (j < index.size()) {
        slot = SeenHashSet::Prepared();
        set.prepare(b.hash(index[j]), &slot);
        set.prefetch(slot);
      }
    }
  }

  // A worker's readers, made before the workers start, so that a shortage of memory for them
  // fails the run at once.
  struct Reader {
    Reader(const FileByteSource& input, size_t stretch, const std::string& key)
        : lines(input, stretch), values(key) {}
    StretchReader lines;
    InsertValueReader values;
  };

  const std::string key_;
  const size_t stretch_;
  const uint64_t stretches_;
  std::vector<std::unique_ptr<SeenHashSet>> sets_;  // one per part
  std::vector<Batch> batches_;
  std::vector<std::unique_ptr<Reader>> readers_;  // one per worker

  Mutex mu_;
  CondVar work_;   // the workers wait for a step
  CondVar ready_;  // the converting thread waits for a batch
  uint64_t next_parse_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t next_emit_ ABSL_GUARDED_BY(mu_) = 0;  // batches before it are released
  std::vector<uint64_t> parsed_ ABSL_GUARDED_BY(mu_);   // per slot: the batch parsed, or kNone
  std::vector<size_t> parts_done_ ABSL_GUARDED_BY(mu_);  // per slot
  std::vector<uint64_t> part_next_ ABSL_GUARDED_BY(mu_);  // per part: the next batch to look up
  std::vector<bool> part_busy_ ABSL_GUARDED_BY(mu_);
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
};

// Writes every hash of the batches at its first appearance, batch after batch.
template <class Writer>
DeltaCounts convert(Pipeline& pipeline, ProgressRecord& progress, uint64_t* end, Writer& writer) {
  DeltaCounts counts;
  std::vector<size_t> at(pipeline.parts());
  for (uint64_t k = 0; k < pipeline.stretches(); ++k) {
    const Batch& b = pipeline.take(k);
    if (!b.looked_up) std::rethrow_exception(b.error);
    std::fill(at.begin(), at.end(), 0);
    for (size_t i = 0; i < b.ends.size(); ++i) {
      size_t p = b.part[i];
      if (!b.parts[p].fresh[at[p]++]) continue;
      ++counts.unique;
      writer.add(b.hash(i));
    }
    counts.encountered += b.extracted;
    counts.passed_over += b.passed_over;
    progress.advance(b.lines);
    if (b.error) std::rethrow_exception(b.error);
    *end = b.end;
    pipeline.release(k);
  }
  return counts;
}

}  // namespace

void set_stretch_bytes_for_testing(size_t bytes) { stretch_bytes_for_testing = bytes; }

DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format, const RunContext& run) {
  log("NSRL Source Detected: SQL (.sql)");
  // The delta is opened once, before it is counted: the count and the extraction read the same
  // file, and a change after the open (cut short, grown) fails the run at the end of the read.
  // An input that cannot be opened is a failure of the count (a warning) and then of the run.
  std::optional<FileByteSource> input;
  std::exception_ptr open_failure;
  uint64_t total_lines = 0;
  try {
    input.emplace(input_path);
    total_lines = fast_line_count(*input);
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

  // The input is opened before the output is created, so an input that cannot be read leaves
  // an existing output untouched. Unwinding closes the output, stops the workers, then closes
  // the input.
  if (open_failure) std::rethrow_exception(open_failure);
  Pipeline pipeline(*input, hash, conversion_threads());
  DeltaCounts counts = with_hash_writer(format, output_path, hash, run, [&](auto& writer) {
    uint64_t end = 0;
    DeltaCounts c = convert(pipeline, progress, &end, writer);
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
