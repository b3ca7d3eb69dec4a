// Counting a delta's line feeds: SSE2 byte counts over blocks read on the pipeline's threads.
#include "delta/line_count.h"

#include <algorithm>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "delta/delta_reader.h"
#include "util/ordered_pipeline.h"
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

namespace {

// A stretch of the file to count, read a block at a time.
struct Range {
  uint64_t from = 0;
  uint64_t to = 0;
};

// Blocks per task: a task's hand-over costs little beside reading them.
constexpr uint64_t kTaskBytes = 8 * LineReader::kBlockBytes;

}  // namespace

uint64_t count_file_line_feeds(const DeltaFile& file, const RunContext& run) {
  using Pipeline = OrderedPipeline<Range, uint64_t>;
  uint64_t size = file.size();
  uint64_t tasks = std::max<uint64_t>(1, (size + kTaskBytes - 1) / kTaskBytes);
  auto produce = [&, next = uint64_t{0}](Range* range) mutable {
    if (next == tasks) return false;
    // The last task reads on to the end, wherever it is now.
    *range = {next * kTaskBytes, next + 1 == tasks ? UINT64_MAX : (next + 1) * kTaskBytes};
    ++next;
    return true;
  };
  // A whole release takes minutes to count: a stop request is honoured per block.
  auto make_worker = [&]() -> Pipeline::Worker {
    std::shared_ptr<char[]> buf(new char[LineReader::kBlockBytes]);
    return [&file, &run, buf](Range& range, Pipeline::Sink& sink) {
      uint64_t total = 0;
      for (uint64_t at = range.from; at < range.to;) {
        run.stop.throw_if_requested();
        size_t want = static_cast<size_t>(std::min<uint64_t>(LineReader::kBlockBytes, range.to - at));
        size_t got = file.read_at(buf.get(), want, at);
        if (got == 0) break;
        total += count_line_feeds(std::string_view(buf.get(), got));
        at += got;
      }
      sink.put(std::make_unique<uint64_t>(total));
    };
  };
  // Reading the page cache is the kernel's copy, one core's work per thread: as many threads as
  // the file has pairs of blocks, up to the conversion's threads; one thread is this one.
  unsigned threads = static_cast<unsigned>(
      std::clamp<uint64_t>(size / (2 * LineReader::kBlockBytes), 1, conversion_threads()));
  Pipeline pipeline(*run.env, run.stop, {threads == 1 ? 0 : threads, 2 * size_t{threads}},
                    produce, make_worker);
  uint64_t total = 0;
  for (std::unique_ptr<uint64_t> count; pipeline.next(&count);) total += *count;
  return total;
}

}  // namespace quorvane
