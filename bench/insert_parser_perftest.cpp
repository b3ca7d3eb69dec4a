// Micro-benchmarks of the delta path's per-line work: the INSERT line scanner (the full row
// and the single-column lookup the extraction uses) and the line reader over a delta in memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/release_rows.h"
#include "delta/delta_reader.h"
#include "tests/support/memory_byte_source.h"
#include "delta/insert_parser.h"

namespace {

using quorvane::bench::append_full_insert;
using quorvane::bench::append_minimal_insert;
using quorvane::bench::RowStream;

// 4,096 INSERT lines of a minimal (FILE) or full (METADATA) delta.
std::vector<std::string> insert_lines(bool full) {
  // The lines are built before the timed loops start, so generating rows does not count towards
  // the results. The fixed seed 1 and 20 percent duplicates give each run the same input.
  std::vector<std::string> lines;
  RowStream rows(1, 20.0);
  // The id goes only into full rows; minimal rows are written without it.
  for (uint64_t id = 1; id <= 4096; ++id) {
    std::string line;
    if (full) {
      append_full_insert(line, 1, id, rows.next());
    } else {
      append_minimal_insert(line, 1, rows.next());
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_ParseInsertLine(benchmark::State& state, bool full) {
  const std::vector<std::string> lines = insert_lines(full);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and works because 4096 is a power of two: i =
    // 4096 gives 0 again. It must change together with the row count in insert_lines.
    const std::string& line = lines[i++ & 4095];
    // Bytes are summed line by line because the lines can differ in length.
    bytes += line.size();
    auto row = quorvane::parse_insert_into_hash_line(line);
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_ParseInsertLine, file_line, false);
BENCHMARK_CAPTURE(BM_ParseInsertLine, metadata_line, true);

void BM_InsertLineValue(benchmark::State& state, bool full) {
  const std::vector<std::string> lines = insert_lines(full);
  // Kept outside the loop so that any capacity the string gains is reused by later iterations.
  std::string scratch;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ & 4095];
    bytes += line.size();
    auto md5 = quorvane::insert_line_value(line, "md5", scratch);
    benchmark::DoNotOptimize(md5);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_InsertLineValue, file_line, false);
BENCHMARK_CAPTURE(BM_InsertLineValue, metadata_line, true);

// The whole minimal delta text of `rows` rows, as the generator writes it.
std::string delta_text(uint64_t rows) {
  // The transaction lines make the text a whole delta, so the reader also meets two lines that are
  // not INSERTs.
  std::string text = "BEGIN TRANSACTION;\n";
  RowStream stream(1, 20.0);
  for (uint64_t i = 0; i < rows; ++i) {
    append_minimal_insert(text, 1, stream.next());
    text.push_back('\n');
  }
  text += "COMMIT;\n";
  return text;
}

void BM_LineReader(benchmark::State& state) {
  const std::string text = delta_text(20000);
  size_t lines = 0;
  for (auto _ : state) {
    // Reading uses up the source, so each pass needs a new source and reader; their construction
    // is part of the measured time.
    quorvane::testing::MemoryByteSource source(text);
    quorvane::LineReader reader(source);
    std::string_view line;
    while (reader.next(&line)) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  // The line count already covers all passes, while the byte count multiplies one text's size by
  // the number of passes.
  state.SetItemsProcessed(static_cast<int64_t>(lines));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LineReader);

}  // namespace
