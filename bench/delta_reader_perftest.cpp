// Micro-benchmarks of the delta reader as the extraction uses it: the
// line-feed count of the pre-pass, the line split over a text in memory, and the whole
// per-line work of a parsing thread (split, trim, INSERT scan, hash prepared for the set).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/release_rows.h"
#include "delta/delta_reader.h"
#include "tests/support/memory_byte_source.h"
#include "delta/insert_parser.h"
#include "delta/line_count.h"
#include "util/seen_hash_set.h"
#include "delta/simd_level.h"
#include "util/unicode_space.h"

namespace {

using quorvane::bench::append_full_insert;
using quorvane::bench::append_minimal_insert;
using quorvane::bench::RowStream;

// A minimal (FILE) or full (METADATA) delta of `rows` rows, as the generator writes it.
const std::string& delta_text(bool full) {
  static const std::string texts[2] = {[] {
                                         std::string text = "BEGIN TRANSACTION;\n";
                                         RowStream stream(1, 20.0);
                                         for (uint64_t i = 0; i < 200000; ++i) {
                                           append_minimal_insert(text, 1, stream.next());
                                           text.push_back('\n');
                                         }
                                         return text + "COMMIT;\n";
                                       }(),
                                       [] {
                                         std::string text = "BEGIN TRANSACTION;\n";
                                         RowStream stream(1, 20.0);
                                         for (uint64_t i = 1; i <= 200000; ++i) {
                                           append_full_insert(text, 1, i, stream.next());
                                           text.push_back('\n');
                                         }
                                         return text + "COMMIT;\n";
                                       }()};
  return texts[full ? 1 : 0];
}

void BM_CountLineFeeds(benchmark::State& state) {
  const std::string& text = delta_text(false);
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::count_line_feeds(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountLineFeeds)->Unit(benchmark::kMillisecond);

void BM_LinesOfATextInMemory(benchmark::State& state) {
  const std::string& text = delta_text(false);
  size_t lines = 0;
  for (auto _ : state) {
    quorvane::testing::MemoryByteSource source(text);
    quorvane::LineReader reader(source);
    std::string_view line;
    while (reader.next(&line)) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(lines));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LinesOfATextInMemory)->Unit(benchmark::kMillisecond);

// Argument: the vector instruction level (0 baseline, 1 AVX2 where the processor has it).
void limit_level(const benchmark::State& state) {
  quorvane::limit_simd_level(state.range(0) ? quorvane::SimdLevel::kAvx2
                                            : quorvane::SimdLevel::kBaseline);
}

// What a parsing thread does per line; items are lines.
void BM_LinesToPreparedHashes(benchmark::State& state, bool full) {
  const std::string& text = delta_text(full);
  limit_level(state);
  quorvane::SeenHashSet seen(8);
  size_t lines = 0;
  for (auto _ : state) {
    quorvane::testing::MemoryByteSource source(text);
    quorvane::LineReader reader(source);
    quorvane::InsertValueReader hashes("md5");
    std::string_view line;
    while (reader.next(&line)) {
      ++lines;
      line = quorvane::trim_unicode_space(line);
      if (line.size() < 11 || std::memcmp(line.data(), "INSERT INTO", 11) != 0) continue;
      std::optional<std::string_view> hash = hashes.value(line);
      if (hash) benchmark::DoNotOptimize(seen.shard_of(*hash));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(lines));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_LinesToPreparedHashes, file_lines, false)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LinesToPreparedHashes, metadata_lines, true)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
