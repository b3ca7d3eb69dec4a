// Counting the line feeds of a delta: SSE2 byte counts over chunks read by one thread per
// processor.
#include "delta/line_count.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "delta/delta_reader.h"
#include "util/cancel.h"
#include "util/thread_count.h"

namespace quorvane {

uint64_t count_line_feeds(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  size_t i = 0;
  uint64_t total = 0;
#if defined(__SSE2__)
  // Byte counters, summed before they can overflow: 16 bytes a step instead of one.
  const __m128i lf = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    size_t stop = i + std::min<size_t>((n - i) / 16, 255) * 16;
    for (; i < stop; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) total += p[i] == '\n';
  return total;
}

uint64_t fast_line_count(const std::string& path) {
  FileByteSource file(path);
  return fast_line_count(file);
}

uint64_t fast_line_count(const FileByteSource& file) {
  // Line feeds of the file from byte `from` up to `to` or its end, a chunk at a time. A release
  // of 100 GB takes minutes to count: a stop request is honoured per chunk.
  auto count = [&file](uint64_t from, uint64_t to) {
    std::unique_ptr<char[]> buf(new char[LineReader::kChunkSize]);
    uint64_t total = 0;
    while (from < to) {
      if (cancel_requested()) throw_if_cancelled();
      size_t want = static_cast<size_t>(std::min<uint64_t>(LineReader::kChunkSize, to - from));
      size_t got = file.read_at(buf.get(), want, from);
      if (got == 0) break;
      total += count_line_feeds(std::string_view(buf.get(), got));
      from += got;
    }
    return total;
  };
  // Reading the page cache is the kernel's copy, one core's work per thread: the file is
  // counted in as many parts as there are threads, each part at least two chunks.
  uint64_t size = file.size();
  unsigned n = static_cast<unsigned>(
      std::clamp<uint64_t>(size / (2 * LineReader::kChunkSize), 1, conversion_threads()));
  std::vector<uint64_t> totals(n);
  std::vector<std::exception_ptr> errors(n);
  auto count_part = [&](unsigned i) {
    try {
      totals[i] = count(size / n * i, i + 1 == n ? UINT64_MAX : size / n * (i + 1));
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // Part 0 is this thread's, and so is every part whose thread the system refuses.
  std::vector<std::thread> threads;
  unsigned started = 1;
  try {
    for (; started < n; ++started) threads.emplace_back(count_part, started);
  } catch (const std::system_error&) {
  }
  count_part(0);
  for (unsigned i = started; i < n; ++i) count_part(i);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  uint64_t total = 0;
  for (uint64_t t : totals) total += t;
  return total;
}

}  // namespace quorvane
