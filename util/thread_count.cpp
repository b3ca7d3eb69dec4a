// The thread count from the environment or the processor affinity.
#include "util/thread_count.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/process.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

// `threads`, unless QUORVANE_THREADS says otherwise, within the address-space limit.
unsigned chosen_threads(unsigned threads) {
  if (const char* v = std::getenv("QUORVANE_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 64) {
      threads = static_cast<unsigned>(n);
    } else {
      // Several places of one conversion ask; the examiner needs to read it once.
      static std::atomic<bool> warned{false};
      if (!warned.exchange(true)) {
        log(fmt::format("QUORVANE_THREADS={} is not a number from 1 to 64: using the default", v),
            Level::Warning);
      }
    }
  }
  // Each allocating thread reserves a heap's address space: a limit allows a thread per four heaps.
  if (uint64_t limit = platform::address_space_limit()) {
    threads = static_cast<unsigned>(std::clamp<uint64_t>(limit >> 28, 1, threads));
  }
  return threads;
}

}  // namespace

unsigned conversion_threads() {
  return chosen_threads(std::clamp(platform::processor_count(), 1u, 8u));
}

unsigned scan_reader_threads(unsigned at_most) {
  unsigned processors = std::max(platform::processor_count(), 1u);
  return chosen_threads(std::clamp(processors >= 7 ? processors - 1 : processors, 1u, at_most));
}

}  // namespace quorvane
