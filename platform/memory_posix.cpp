// Anonymous mappings and the memory available, on Linux.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace quorvane::platform {

void* map_zeroed(size_t bytes) {
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  ::madvise(m, bytes, MADV_HUGEPAGE);  // advice only: small pages work the same
  return m;
}

void unmap(void* p, size_t bytes) { ::munmap(p, bytes); }

void populate_for_write(void* p, size_t bytes) {
  // A fresh page first read is the shared zero page, whose replacement on the first write
  // flushes the TLB of every core that runs this process.
  if (::madvise(p, bytes, MADV_POPULATE_WRITE) != 0) std::memset(p, 0, bytes);
}

uint64_t available_memory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  }
  std::fclose(f);
  return static_cast<uint64_t>(kib) * 1024;
}

}  // namespace quorvane::platform
