// Delta extraction: count the lines, then stream them through the INSERT parser into the
// seen-hash set and the output writer.
//
// Two threads share the main pass. The reading thread splits, decodes and parses the lines
// and hands the hashes over in batches, in line order; the converting thread looks them up in
// the set and writes the new ones. Measured on a 2-million-line delta, reading and parsing
// take about 60% of the pass's CPU time in the text format and 50% in JSON, so on two free
// cores the pass takes little more than half the time of one thread.
#include "convert/delta_extract.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "convert/cancel.h"
#include "convert/delta_reader.h"
#include "convert/hash_writer.h"
#include "convert/insert_parser.h"
#include "convert/seen_hash_set.h"
#include "convert/unicode_space.h"
#include "report/failure.h"
#include "report/progress_meter.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

// Hashes of consecutive data lines, in line order.
struct HashBatch {
  static constexpr size_t kHashes = 4096;
  static constexpr size_t kBytes = 1 << 20;  // a batch of huge values is handed over early

  std::string text;          // the hashes, one after another
  std::vector<size_t> ends;  // where each hash ends in text

  bool full() const { return ends.size() >= kHashes || text.size() >= kBytes; }
  void add(std::string_view hash) {
    text.append(hash);
    ends.push_back(text.size());
  }
  void clear() {
    text.clear();
    ends.clear();
  }
};

// The hand-over between the reading thread and the converting thread. A few batches circulate:
// memory stays flat, and a reader that runs ahead waits for a free batch.
class BatchQueue {
 public:
  static constexpr size_t kBatches = 4;

  BatchQueue() {
    for (size_t i = 0; i < kBatches; ++i) free_.push_back(std::make_unique<HashBatch>());
  }

  // Reading thread: an empty batch, or nullptr once the converting thread has stopped.
  std::unique_ptr<HashBatch> take_free() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    std::unique_ptr<HashBatch> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void hand_over(std::unique_ptr<HashBatch> b) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      full_.push_back(std::move(b));
    }
    changed_.notify_all();
  }
  // Reading thread, last call: the input is done, or `error` stopped it.
  void close(std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      error_ = error;
    }
    changed_.notify_all();
  }

  // Converting thread: the next batch in line order, or nullptr after the last one.
  std::unique_ptr<HashBatch> take_full() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    std::unique_ptr<HashBatch> b = std::move(full_.front());
    full_.pop_front();
    return b;
  }
  void give_back(std::unique_ptr<HashBatch> b) {
    b->clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      free_.push_back(std::move(b));
    }
    changed_.notify_all();
  }
  // Converting thread: no more batches are wanted (it is failing).
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  // What stopped the reading thread, after take_full() gave nullptr.
  std::exception_ptr error() {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<HashBatch>> free_;
  std::deque<std::unique_ptr<HashBatch>> full_;
  bool closed_ = false;   // the reading thread is done
  bool stopped_ = false;  // the converting thread is done
  std::exception_ptr error_;
};

// The reading thread's loop: every line counts for progress and is checked for a stop
// request; the hash of every data line goes into the current batch. A failure ends the input
// after the hashes found before it.
void read_hashes(LineReader& reader, const std::string& hash_type, ProgressRecord& processed_rows,
                 BatchQueue& queue, uint64_t* extracted) {
  constexpr std::string_view kInsert = "INSERT INTO";
  std::unique_ptr<HashBatch> batch;
  try {
    InsertValueReader hashes(hash_type);
    batch = queue.take_free();
    std::string_view line;
    while (batch && reader.next(&line)) {
      processed_rows.advance();
      if (cancel_requested()) throw_if_cancelled();
      line = trim_unicode_space(line);
      if (line.size() < kInsert.size() ||
          std::memcmp(line.data(), kInsert.data(), kInsert.size()) != 0) {
        continue;
      }
      std::optional<std::string_view> hash = hashes.value(line);
      // A CR reaches a value only where the reader kept one inside quotes (file names). In the
      // hash column it would break the one-hash-per-line list; such a line, cut at its CR,
      // would have given no hash either.
      if (!hash || hash->empty() || hash->find('\r') != std::string_view::npos) continue;
      ++*extracted;
      batch->add(*hash);
      if (batch->full()) {
        queue.hand_over(std::move(batch));
        batch = queue.take_free();
      }
    }
    if (batch && !batch->ends.empty()) queue.hand_over(std::move(batch));
    queue.close(nullptr);
  } catch (...) {
    if (batch && !batch->ends.empty()) queue.hand_over(std::move(batch));
    queue.close(std::current_exception());
  }
}

// Runs read_hashes on its own thread for as long as it lives; on the way out (a failure of
// the converting thread included) the thread is told to stop and waited for.
class ReadingThread {
 public:
  ReadingThread(LineReader& reader, const std::string& hash_type, ProgressRecord& processed_rows,
                BatchQueue& queue)
      : queue_(queue),
        thread_([&reader, &hash_type, &processed_rows, &queue, this] {
          read_hashes(reader, hash_type, processed_rows, queue, &extracted_);
        }) {}
  ~ReadingThread() {
    queue_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Rows with a hash, after the thread is done.
  uint64_t join() {
    thread_.join();
    return extracted_;
  }

 private:
  BatchQueue& queue_;
  uint64_t extracted_ = 0;  // written by the thread only
  std::thread thread_;
};

// The converting thread's loop: one set probe per hash, a write per new hash. The hashes of a
// batch are prepared first and their slots prefetched a few ahead, since every probe of a
// table of tens of megabytes is a cache miss (measured: 56 ns per hash against 154 ns for
// probes one after another). Templated on the concrete writer: no virtual call per hash.
template <class Writer>
uint64_t write_new_hashes(BatchQueue& queue, Writer& writer) {
  constexpr size_t kAhead = 8;
  SeenHashSet seen_hashes;
  std::vector<SeenHashSet::Prepared> prepared;
  uint64_t unique = 0;
  while (std::unique_ptr<HashBatch> batch = queue.take_full()) {
    size_t n = batch->ends.size();
    auto hash_at = [&](size_t i) {
      size_t begin = i == 0 ? 0 : batch->ends[i - 1];
      return std::string_view(batch->text).substr(begin, batch->ends[i] - begin);
    };
    prepared.resize(n);
    for (size_t i = 0; i < n; ++i) {
      prepared[i] = seen_hashes.prepare(hash_at(i));
      if (i < kAhead) seen_hashes.prefetch(prepared[i]);
    }
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) seen_hashes.prefetch(prepared[i + kAhead]);
      std::string_view hash = hash_at(i);
      if (seen_hashes.insert(prepared[i], hash)) {
        ++unique;
        writer.add(hash);
      }
    }
    queue.give_back(std::move(batch));
  }
  if (std::exception_ptr error = queue.error()) std::rethrow_exception(error);
  return unique;
}

}  // namespace

uint64_t fast_line_count(const std::string& path) {
  FileByteSource file(path);
  std::unique_ptr<char[]> buf(new char[LineReader::kChunkSize]);
  uint64_t total = 0;
  for (;;) {
    // A release of 100 GB takes minutes to count: a stop request is honoured per chunk.
    if (cancel_requested()) throw_if_cancelled();
    size_t n = file.read(buf.get(), LineReader::kChunkSize);
    if (n == 0) break;
    const char* p = buf.get();
    const char* end = p + n;
    while (p < end) {
      const void* q = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!q) break;
      ++total;
      p = static_cast<const char*>(q) + 1;
    }
  }
  return total;
}

ConversionSummary process_sql_delta(const std::string& input_path, const std::string& output_path,
                                    const std::string& hash_type, const std::string& output_format,
                                    const std::string& hash_key) {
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

  ProgressRecord processed_rows;
  if (total_lines > 0) {
    log(fmt::format("Estimated progress total from file line count: {} lines (estimated)",
                    total_lines));
  } else {
    log("Progress total unknown; showing processed line count only.");
  }
  // Destroyed unfinished on a failure: the meter then ends without its completion entry.
  MeterThread meter(processed_rows, total_lines > 0 ? total_lines : MeterThread::kNoTotal,
                    "lines");

  // The input is opened before the output is created, so an input that cannot be read
  // leaves an existing output untouched. Unwinding stops and joins the reading thread, then
  // closes the output, then the input; an unfinished JSON writer removes its temporary file.
  FileByteSource input(input_path);
  LineReader reader(input);
  uint64_t extracted = 0, unique = 0;
  auto run = [&](auto& writer) {
    BatchQueue queue;
    ReadingThread reading(reader, hash_type, processed_rows, queue);
    unique = write_new_hashes(queue, writer);
    extracted = reading.join();
  };
  if (output_format == "json") {
    JsonMediaWriter writer(output_path, hash_key);
    run(writer);
    writer.finish();
  } else {
    TextHashWriter writer(output_path);
    run(writer);
    writer.finish();
  }
  input.close();
  meter.finish();

  log(fmt::format("Delta extraction complete. Total hash rows encountered: {}", extracted));
  log(fmt::format("Delta extraction complete. Unique hashes written: {}", unique));
  return ConversionSummary::delta(extracted, unique);
}

}  // namespace quorvane
