// Delta extraction: count the line feeds, then read the delta once more, in order. A parsing
// thread reads the lines and takes the hash of every data line, a batch of lines at a time;
// the converting thread looks each batch up in the seen-hash set, batch after batch in line
// order, hands its new hashes to a writing thread and counts its lines for progress.
#include "delta/delta_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "delta/delta_reader.h"
#include "delta/insert_parser.h"
#include "output/hash_writer.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/failure.h"
#include "report/mutex.h"
#include "report/progress_meter.h"
#include "report/run_log.h"
#include "util/cancel.h"
#include "util/seen_hash_set.h"
#include "util/unicode_space.h"

namespace quorvane {

namespace {


// The hashes of the data lines of a run of consecutive lines, in line order, each prepared for
// the set, and what the run held.
struct Batch {
  std::string text;  // the hashes, one after another
  std::vector<size_t> ends;
  std::vector<SeenHashSet::Prepared> prepared;
  uint64_t lines = 0;
  uint64_t extracted = 0;    // rows with a hash
  uint64_t passed_over = 0;  // rows whose hash holds a line break

  void clear() {
    text.clear();
    ends.clear();
    prepared.clear();
    lines = extracted = passed_over = 0;
  }
  std::string_view hash(size_t i) const {
    size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

// N buffers that circulate between a producing and a consuming thread, handed over in
// order, so memory stays flat whichever thread is ahead. A failure on either side reaches the
// other: the consumer after the buffers handed over before it, the producer at once.
template <class T, size_t N>
class Circulation {
 public:
  Circulation() {
    for (T& b : buffers_) free_.push_back(&b);
  }

  // Producer: an empty buffer; nullptr once stopped. Rethrows the consumer's failure.
  T* take_free() {
    MutexLock lock(mu_);
    changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return stopped_ || error_ || !free_.empty();
    });
    if (error_) std::rethrow_exception(error_);
    if (stopped_) return nullptr;
    T* b = free_.back();
    free_.pop_back();
    return b;
  }
  // Consumer: the next full buffer; nullptr once closed and empty, or stopped. Rethrows the
  // producer's failure once the buffers before it are taken.
  T* take_full() {
    MutexLock lock(mu_);
    changed_.wait(mu_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return stopped_ || closed_ || error_ || !full_.empty();
    });
    if (stopped_) return nullptr;
    if (full_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    T* b = full_.front();
    full_.pop_front();
    return b;
  }
  // Each change wakes the other side (at most one waits; batches are large, so waking it with
  // the mutex held costs nothing to speak of).
  void put_full(T* b) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    full_.push_back(b);
    changed_.signal_all();
  }
  void put_free(T* b) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    free_.push_back(b);
    changed_.signal_all();
  }
  // Producer: nothing more comes.
  void close() ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    closed_ = true;
    changed_.signal_all();
  }
  // Either side, on a failure of the thread that owns both: both sides stop waiting.
  void stop() ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    stopped_ = true;
    changed_.signal_all();
  }
  // Rethrows a failure of either side.
  void check() {
    MutexLock lock(mu_);
    if (error_) std::rethrow_exception(error_);
  }
  void fail(std::exception_ptr e) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    if (!error_) error_ = e;
    changed_.signal_all();
  }

 private:
  T buffers_[N];
  Mutex mu_;
  CondVar changed_;
  std::vector<T*> free_ ABSL_GUARDED_BY(mu_);
  std::deque<T*> full_ ABSL_GUARDED_BY(mu_);
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
  std::exception_ptr error_ ABSL_GUARDED_BY(mu_);
};

// Reads and parses the delta on a thread of its own, a batch at a time.
class ParsingThread {
 public:
  static constexpr size_t kBatchHashes = 4096;
  static constexpr size_t kBatchLines = 16384;

  ParsingThread(ByteSource& input, const std::string& hash_type, const SeenHashSet& seen)
      : reader_(input), values_(hash_type), seen_(seen) {
    thread_ = std::thread([this] { run(); });
  }
  // Stops the thread (on a failure of the converting thread, before the input is read whole)
  // and joins it.
  ~ParsingThread() {
    batches_.stop();
    thread_.join();
  }

  // The next batch in line order, nullptr after the last; hand it back with recycle(). Rethrows
  // what stopped the reading once the hashes found before it are taken.
  Batch* next() { return batches_.take_full(); }
  void recycle(Batch* b) {
    b->clear();
    batches_.put_free(b);
  }

 private:
  void run() {
    for (bool more = true; more;) {
      Batch* b = batches_.take_free();
      if (!b) return;
      try {
        more = fill(*b);
      } catch (...) {
        batches_.put_full(b);
        batches_.fail(std::current_exception());
        return;
      }
      batches_.put_full(b);
    }
    batches_.close();
  }

  // Parses lines into `b` until it is full; false at the end of the input.
  bool fill(Batch& b) {
    std::string_view line;
    while (b.ends.size() < kBatchHashes && b.lines < kBatchLines) {
      if (!reader_.next(&line)) return false;
      ++b.lines;
      if (cancel_requested()) throw_if_cancelled();
      line = trim_unicode_space(line);
      if (line.size() < kInsertInto.size() ||
          std::memcmp(line.data(), kInsertInto.data(), kInsertInto.size()) != 0) {
        continue;
      }
      std::optional<std::string_view> hash = values_.value(line);
      if (!hash || hash->empty()) continue;
      // A CR reaches a value only inside quotes (file names, see LineReader); in the hash
      // column it would break the one-hash-per-line list, so the row is passed over.
      if (holds_line_break(*hash)) {
        ++b.passed_over;
        continue;
      }
      ++b.extracted;
      b.text.append(*hash);
      b.ends.push_back(b.text.size());
      seen_.prepare(*hash, &b.prepared.emplace_back());
    }
    return true;
  }

  LineReader reader_;
  InsertValueReader values_;
  const SeenHashSet& seen_;  // prepare() only, which insert() does not disturb
  Circulation<Batch, 8> batches_;
  std::thread thread_;
};

// Probes of a set of millions of hashes miss the cache: each hash's slot is asked of memory
// this many hashes before it is looked up.
constexpr size_t kPrefetchAhead = 8;

// The new hashes of one batch, in order. For a text list they are its lines already (each
// hash followed by a line feed) and `ends` stays empty.
struct NewHashes {
  std::string text;
  std::vector<size_t> ends;
};

template <class Writer>
constexpr bool kLines = std::is_same_v<Writer, TextHashWriter>;

// Writes the new hashes on a thread of its own, in the order handed over: the formatting of
// the output and the kernel's copy of it into the page cache leave the converting thread.
template <class Writer>
class WritingThread {
 public:
  explicit WritingThread(Writer& writer) : writer_(writer) {
    thread_ = std::thread([this] { run(); });
  }
  // A failure of the converting thread: what is not written yet is dropped.
  ~WritingThread() {
    if (!thread_.joinable()) return;
    buffers_.stop();
    thread_.join();
  }

  // An empty buffer to fill. Rethrows a failure of the writer.
  NewHashes* take() { return buffers_.take_free(); }
  void hand_over(NewHashes* b) { buffers_.put_full(b); }
  // Returns once everything handed over is written; rethrows a failure of the writer.
  void finish() {
    buffers_.close();
    thread_.join();
    buffers_.check();
  }

 private:
  void run() {
    while (NewHashes* b = buffers_.take_full()) {
      try {
        if constexpr (kLines<Writer>) {
          writer_.add_lines(b->text);
        } else {
          size_t begin = 0;
          for (size_t end : b->ends) {
            writer_.add(std::string_view(b->text).substr(begin, end - begin));
            begin = end;
          }
        }
      } catch (...) {
        buffers_.fail(std::current_exception());
        return;
      }
      b->text.clear();
      b->ends.clear();
      buffers_.put_free(b);
    }
  }

  Writer& writer_;
  Circulation<NewHashes, 4> buffers_;
  std::thread thread_;
};

// Looks the batches up in line order and hands every hash at its first appearance to the
// writing thread.
template <class Writer>
DeltaCounts convert(ParsingThread& parsing, SeenHashSet& seen, WritingThread<Writer>& writing,
                    ProgressRecord& progress) {
  DeltaCounts counts;
  while (Batch* b = parsing.next()) {
    NewHashes* out = writing.take();
    size_t n = b->ends.size();
    for (size_t i = 0; i < n && i < kPrefetchAhead; ++i) seen.prefetch(b->prepared[i]);
    for (size_t i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n) seen.prefetch(b->prepared[i + kPrefetchAhead]);
      std::string_view hash = b->hash(i);
      if (!seen.insert(b->prepared[i], hash)) continue;
      ++counts.unique;
      out->text.append(hash);
      if constexpr (kLines<Writer>) {
        out->text.append(platform::kNewline);
      } else {
        out->ends.push_back(out->text.size());
      }
    }
    writing.hand_over(out);
    counts.encountered += b->extracted;
    counts.passed_over += b->passed_over;
    progress.advance(b->lines);
    parsing.recycle(b);
  }
  return counts;
}

}  // namespace

uint64_t fast_line_count(const std::string& path) {
  FileByteSource file(path);
  // Line feeds of the file from byte `from` up to `to` or its end, a chunk at a time. A release
  // of 100 GB takes minutes to count: a stop request is honoured per chunk.
  auto count = [&file](uint64_t from, uint64_t to) {
    std::unique_ptr<char[]> buf(new char[LineReader::kChunkSize]);
    uint64_t total = 0;
    while (from < to) {
      if (cancel_requested()) throw_if_cancelled();
      size_t want = static_cast<size_t>(std::min<uint64_t>(LineReader::kChunkSize, to - from));
      int64_t got = platform::read_at(file.fd(), buf.get(), want, from);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw IoError(errno, file.path());
      if (got == 0) break;
      total += count_line_feeds(std::string_view(buf.get(), static_cast<size_t>(got)));
      from += static_cast<uint64_t>(got);
    }
    return total;
  };
  platform::FileInfo info;
  uint64_t size = platform::file_info(file.fd(), &info) ? info.size : 0;
  if (size < 2 * LineReader::kChunkSize) return count(0, UINT64_MAX);
  // Two threads, each half of the file: reading the page cache is the kernel's copy, one core's
  // work per thread.
  uint64_t half = size / 2, second = 0;
  std::exception_ptr error;
  std::thread helper([&] {
    try {
      second = count(half, UINT64_MAX);
    } catch (...) {
      error = std::current_exception();
    }
  });
  uint64_t first = 0;
  try {
    first = count(0, half);
  } catch (...) {
    helper.join();
    throw;
  }
  helper.join();
  if (error) std::rethrow_exception(error);
  return first + second;
}

DeltaCounts process_sql_delta(const std::string& input_path, const std::string& output_path,
                              HashType hash, OutputFormat format) {
  log("NSRL Source Detected: SQL (.sql)");
  uint64_t total_lines = 0;
  try {
    total_lines = fast_line_count(input_path);
  } catch (const CancelledError&) {
    throw;  // a stop, not a failure of the count
  } catch (const std::exception& e) {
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
  MeterThread meter(progress, total_lines > 0 ? total_lines : MeterThread::kNoTotal, "lines");

  // The input is opened before the output is created, so an input that cannot be read leaves
  // an existing output untouched. Unwinding closes the output, stops the parsing thread, then
  // closes the input.
  FileByteSource input(input_path);
  SeenHashSet seen;
  ParsingThread parsing(input, std::string(hash_type_name(hash)), seen);
  DeltaCounts counts = with_hash_writer(format, output_path, hash, [&](auto& writer) {
    WritingThread writing(writer);
    DeltaCounts c = convert(parsing, seen, writing, progress);
    writing.finish();
    input.check_read_whole();
    log_passed_over_line_breaks(c.passed_over);
    writer.finish();
    return c;
  });
  input.close();
  meter.finish();

  log(fmt::format("Delta extraction complete. Total hash rows encountered: {}",
                  counts.encountered));
  log(fmt::format("Delta extraction complete. Unique hashes written: {}", counts.unique));
  return counts;
}

}  // namespace quorvane
