// Micro-benchmarks of the UTF-8 checks and repair that every delta line and every non-hex JSON
// text goes through: mostly ASCII lines, some with accented or CJK names, rarely broken bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/release_rows.h"
#include "util/utf8.h"

namespace {

// About 1 MiB of minimal-delta lines (valid UTF-8, mostly ASCII).
std::string delta_text() {
  std::string text;
  quorvane::bench::RowStream rows(1, 20.0);
  while (text.size() < (1 << 20)) {
    quorvane::bench::append_minimal_insert(text, 1, rows.next());
    text.push_back('\n');
  }
  return text;
}

// The same text with a stray Latin-1 byte every 4 KiB, as a badly re-encoded file would have.
std::string damaged_text() {
  std::string text = delta_text();
  for (size_t i = 2048; i < text.size(); i += 4096) text[i] = '\xE9';
  return text;
}

void BM_IsValidUtf8(benchmark::State& state) {
  const std::string text = delta_text();
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::is_valid_utf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IsValidUtf8);

void BM_AppendUtf8Replacing(benchmark::State& state, bool damaged) {
  const std::string text = damaged ? damaged_text() : delta_text();
  std::string out;
  for (auto _ : state) {
    out.clear();
    quorvane::append_utf8_replacing(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_AppendUtf8Replacing, valid, false);
BENCHMARK_CAPTURE(BM_AppendUtf8Replacing, damaged, true);

}  // namespace
