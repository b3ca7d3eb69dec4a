// Micro-benchmarks of the delta path's seen-hash set: inserting a release's MD5s (a fifth of
// them repeats, as in a real delta) and the memory it holds per unique hash.
#include <benchmark/benchmark.h>

#include <string>
#include <span>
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

// A shard's lookups in a delta extraction: the hashes of a stretch at a time, in order, each
// hash's slot asked of memory ahead of its insert.
void BM_SeenHashSetShardFill(benchmark::State& state) {
  const std::vector<std::string> md5s = delta_md5s(static_cast<uint64_t>(state.range(0)));
  const std::vector<std::string_view> views(md5s.begin(), md5s.end());
  std::vector<uint8_t> fresh(views.size());
  constexpr size_t kStretchHashes = 2000;
  for (auto _ : state) {
    quorvane::SeenHashSet seen;
    for (size_t i = 0; i < views.size(); i += kStretchHashes) {
      size_t n = std::min(kStretchHashes, views.size() - i);
      seen.insert_shard(0, std::span<const std::string_view>(views).subspan(i, n), fresh.data() + i);
    }
    benchmark::DoNotOptimize(fresh.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * md5s.size()));
}
BENCHMARK(BM_SeenHashSetShardFill)->Arg(1 << 22)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

}  // namespace
