// Memory straight from VirtualAlloc, committed and zeroed, and the memory available.
#include "platform/memory.h"

#include <windows.h>

#include <new>

namespace quorvane::platform {

void* map_zeroed(size_t bytes) {
  void* m = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!m) throw std::bad_alloc();
  return m;
}

void unmap(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }

void populate_for_write(void*, size_t) {}

uint64_t available_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

}  // namespace quorvane::platform
