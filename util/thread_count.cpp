// The thread count from the environment or the processor affinity.
#include "util/thread_count.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quorvane {

unsigned conversion_threads() {
  if (const char* v = std::getenv("QUORVANE_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 64) return static_cast<unsigned>(n);
  }
  cpu_set_t set;
  unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                       ? static_cast<unsigned>(CPU_COUNT(&set))
                       : std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

}  // namespace quorvane
