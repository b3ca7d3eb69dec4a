// Micro-benchmarks of the JSON item writer: append_json_string on the texts it meets (hex
// hashes almost always; names with escapes or repaired bytes rarely) and the per-hash cost of
// the two output writers, file writes included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/release_rows.h"
#include "output/hash_writer.h"

namespace {

using quorvane::bench::file_hashes;
using quorvane::bench::FileHashes;

// `count` MD5 texts of a synthetic release.
std::vector<std::string> md5_texts(size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  FileHashes h;
  for (size_t k = 1; k <= count; ++k) {
    file_hashes(1, k, &h);
    out.emplace_back(h.md5_view());
  }
  return out;
}

void BM_AppendJsonString(benchmark::State& state, std::string text) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    quorvane::append_json_string(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_AppendJsonString, md5_hex, std::string("D41D8CD98F00B204E9800998ECF8427E"));
BENCHMARK_CAPTURE(BM_AppendJsonString, sha1_hex,
                  std::string("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
BENCHMARK_CAPTURE(BM_AppendJsonString, escapes,
                  std::string("C:\\Program Files\\\"Setup\"\t(x86)\r\n.exe"));
BENCHMARK_CAPTURE(BM_AppendJsonString, non_ascii,
                  std::string("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.docx"));
BENCHMARK_CAPTURE(BM_AppendJsonString, invalid_utf8,
                  std::string("caf\xE9 \xFF\xFE na\xEF ve \xC3(.txt"));

// A scratch folder for writer outputs (each benchmark removes its file), removed at exit.
char g_scratch_dir[] = "/tmp/quorvane-microbench-XXXXXX";
const char* scratch_dir() {
  static const bool made = [] {
    if (!mkdtemp(g_scratch_dir)) std::abort();
    std::atexit([] { ::rmdir(g_scratch_dir); });
    return true;
  }();
  (void)made;
  return g_scratch_dir;
}

// Items per writer before it is replaced, so the benchmark's files stay small.
constexpr size_t kItemsPerFile = 1 << 20;

template <class Writer, class... Args>
void BM_WriterAdd(benchmark::State& state, Args... args) {
  const std::vector<std::string> hashes = md5_texts(1 << 16);
  std::string path = std::string(scratch_dir()) + "/out";
  const quorvane::RunContext run;
  auto writer = std::make_unique<Writer>(path, args..., run);
  size_t in_file = 0, i = 0;
  for (auto _ : state) {
    writer->add(hashes[i++ & (hashes.size() - 1)]);
    if (++in_file == kItemsPerFile) {
      state.PauseTiming();
      writer.reset();
      writer = std::make_unique<Writer>(path, args..., run);
      in_file = 0;
      state.ResumeTiming();
    }
  }
  writer.reset();
  ::unlink(path.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_TextWriterAdd(benchmark::State& state) { BM_WriterAdd<quorvane::TextHashWriter>(state); }
BENCHMARK(BM_TextWriterAdd);

void BM_JsonWriterAddMd5(benchmark::State& state) {
  BM_WriterAdd<quorvane::JsonMediaWriter>(state, std::string("MD5"));
}
BENCHMARK(BM_JsonWriterAddMd5);

}  // namespace
