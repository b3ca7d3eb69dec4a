// Micro-benchmarks of the delta path's seen-hash set: inserting a release's MD5s (a fifth of
// them repeats, as in a real delta) and the memory it holds per unique hash.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/release_rows.h"
#include "util/seen_hash_set.h"

namespace {

// The MD5 of each of `rows` rows of a synthetic release, in delta order.
std::vector<std::string> delta_md5s(uint64_t rows) {
  std::vector<std::string> out;
  out.reserve(rows);
  quorvane::bench::RowStream stream(1, 20.0);
  quorvane::bench::FileHashes h;
  for (uint64_t i = 0; i < rows; ++i) {
    quorvane::bench::file_hashes(1, stream.next().file_key, &h);
    out.emplace_back(h.md5_view());
  }
  return out;
}

// One iteration fills a fresh set with state.range(0) rows.
void BM_SeenHashSetFill(benchmark::State& state) {
  const std::vector<std::string> md5s = delta_md5s(static_cast<uint64_t>(state.range(0)));
  size_t bytes = 0, unique = 0;
  for (auto _ : state) {
    quorvane::SeenHashSet seen;
    for (const std::string& h : md5s) benchmark::DoNotOptimize(seen.insert(h));
    bytes = seen.memory_bytes();
    unique = seen.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * md5s.size()));
  state.counters["bytes_per_unique"] = static_cast<double>(bytes) / static_cast<double>(unique);
}
BENCHMARK(BM_SeenHashSetFill)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->Unit(benchmark::kMillisecond);

// Lower-case hashes take the set's arena path instead of the packed table.
void BM_SeenHashSetFillLowerCase(benchmark::State& state) {
  std::vector<std::string> md5s = delta_md5s(1 << 20);
  for (std::string& h : md5s) {
    for (char& c : h) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  for (auto _ : state) {
    quorvane::SeenHashSet seen;
    for (const std::string& h : md5s) benchmark::DoNotOptimize(seen.insert(h));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * md5s.size()));
}
BENCHMARK(BM_SeenHashSetFillLowerCase)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The converting thread's loop of a delta extraction: hashes prepared beforehand (as the
// parsing threads hand them over), each slot prefetched `ahead` hashes early, then inserted
// in order.
void BM_SeenHashSetPrefetchedFill(benchmark::State& state) {
  const std::vector<std::string> md5s = delta_md5s(static_cast<uint64_t>(state.range(0)));
  const size_t ahead = static_cast<size_t>(state.range(1));
  std::vector<quorvane::SeenHashSet::Prepared> prepared;
  for (auto _ : state) {
    state.PauseTiming();
    quorvane::SeenHashSet seen;
    prepared.clear();
    for (const std::string& h : md5s) prepared.push_back(seen.prepare(h));
    state.ResumeTiming();
    size_t n = md5s.size();
    for (size_t i = 0; i < n && i < ahead; ++i) seen.prefetch(prepared[i]);
    for (size_t i = 0; i < n; ++i) {
      if (i + ahead < n) seen.prefetch(prepared[i + ahead]);
      benchmark::DoNotOptimize(seen.insert(prepared[i], md5s[i]));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * md5s.size()));
}
BENCHMARK(BM_SeenHashSetPrefetchedFill)
    ->Args({1 << 22, 0})
    ->Args({1 << 22, 8})
    ->Args({1 << 22, 16})
    ->Args({1 << 24, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace
