// Delta extraction: count the lines, then stream them through the INSERT parser into the
// seen-hash set and the output writer.
#include "convert/delta_extract.h"

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "convert/cancel.h"
#include "convert/delta_reader.h"
#include "convert/hash_writer.h"
#include "convert/insert_parser.h"
#include "convert/seen_hash_set.h"
#include "convert/unicode_space.h"
#include "report/progress_meter.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

struct DeltaCounts {
  uint64_t extracted = 0;  // rows with a non-empty hash, repeats included
  uint64_t unique = 0;     // hashes written
};

// Hashes found but not yet looked up, oldest first. The set is tens of megabytes and a probe
// is a cache miss, so each hash's slot is prefetched when it is found and looked up a few
// data lines later (measured on a 2-million-line delta: 74 ns per hash against 133 ns for a
// lookup at once). Hashes still leave in the order they were found.
class PendingHashes {
 public:
  static constexpr size_t kDepth = 8;
  bool full() const { return count_ == kDepth; }
  bool empty() const { return count_ == 0; }
  void push(const SeenHashSet::Prepared& p, std::string_view text) {
    Entry& e = ring_[(first_ + count_++) % kDepth];
    e.prepared = p;
    e.text.assign(text);
  }
  template <class F>
  void pop(F&& f) {
    Entry& e = ring_[first_];
    first_ = (first_ + 1) % kDepth;
    --count_;
    f(e.prepared, std::string_view(e.text));
  }

 private:
  struct Entry {
    SeenHashSet::Prepared prepared;
    std::string text;
  };
  std::array<Entry, kDepth> ring_;
  size_t first_ = 0;
  size_t count_ = 0;
};

// Hot loop: one line, one progress store, one relaxed load of the stop request, the parser's
// lookup of the one column, one set probe, and a write for a new hash. Templated on the
// concrete writer so no call per line is virtual.
template <class Writer>
DeltaCounts extract_hashes(LineReader& reader, std::string_view hash_type, Writer& writer,
                           ProgressRecord& processed_rows) {
  constexpr std::string_view kInsert = "INSERT INTO";
  DeltaCounts counts;
  SeenHashSet seen_hashes;
  InsertValueReader hashes(std::string{hash_type});
  PendingHashes pending;
  auto settle = [&](const SeenHashSet::Prepared& p, std::string_view text) {
    if (!seen_hashes.insert(p, text)) return;
    ++counts.unique;
    writer.add(text);
  };
  std::string_view line;
  while (reader.next(&line)) {
    processed_rows.advance();
    if (cancel_requested()) throw_if_cancelled();
    line = trim_unicode_space(line);
    if (line.size() < kInsert.size() || std::memcmp(line.data(), kInsert.data(), kInsert.size()) != 0) {
      continue;
    }
    std::optional<std::string_view> hash = hashes.value(line);
    // A CR reaches a value only where the reader kept one inside quotes (file names). In the
    // hash column it would break the one-hash-per-line list; such a line, cut at its CR,
    // would have given no hash either.
    if (!hash || hash->empty() || hash->find('\r') != std::string_view::npos) continue;
    ++counts.extracted;
    SeenHashSet::Prepared prepared = seen_hashes.prepare(*hash);
    seen_hashes.prefetch(prepared);
    if (pending.full()) pending.pop(settle);
    pending.push(prepared, *hash);
  }
  while (!pending.empty()) pending.pop(settle);
  return counts;
}

}  // namespace

uint64_t fast_line_count(const std::string& path) {
  FileByteSource file(path);
  std::unique_ptr<char[]> buf(new char[LineReader::kChunkSize]);
  uint64_t total = 0;
  for (;;) {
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
  // leaves an existing output untouched. Unwinding closes the output first, then the input;
  // an unfinished JSON writer removes its temporary file.
  FileByteSource input(input_path);
  LineReader reader(input);
  DeltaCounts counts;
  if (output_format == "json") {
    JsonMediaWriter writer(output_path, hash_key);
    counts = extract_hashes(reader, hash_type, writer, processed_rows);
    writer.finish();
  } else {
    TextHashWriter writer(output_path);
    counts = extract_hashes(reader, hash_type, writer, processed_rows);
    writer.finish();
  }
  input.close();
  meter.finish();

  log(fmt::format("Delta extraction complete. Total hash rows encountered: {}", counts.extracted));
  log(fmt::format("Delta extraction complete. Unique hashes written: {}", counts.unique));
  return ConversionSummary::delta(counts.extracted, counts.unique);
}

}  // namespace quorvane
