// The thread count from the environment or the processor affinity.
#include "util/thread_count.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/process.h"

namespace quorvane {

unsigned conversion_threads() {
  unsigned threads = std::clamp(platform::processor_count(), 1u, 8u);
  if (const char* v = std::getenv("QUORVANE_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 64) threads = static_cast<unsigned>(n);
  }
  // Each thread that allocates gets a heap of its own, which reserves 64 MiB of address space:
  // under a limit, a thread for every 256 MiB of it.
  if (uint64_t limit = platform::address_space_limit()) {
    threads = static_cast<unsigned>(std::clamp<uint64_t>(limit >> 28, 1, threads));
  }
  return threads;
}

}  // namespace quorvane
