// Anonymous mappings on Linux.
#include "platform/memory.h"

#include <sys/mman.h>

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

}  // namespace quorvane::platform
