// Zeroed memory straight from the system, for large tables that grow in big steps, and how
// much memory the system has to give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::platform {

// `bytes` of zeroed memory, in huge pages where the system gives them; throws std::bad_alloc.
void* map_zeroed(size_t bytes);
void unmap(void* p, size_t bytes);
// Faults the pages in for writing now, where the system can.
void populate_for_write(void* p, size_t bytes);
// Bytes of memory the system can give now without swapping: what is free and the cache it
// can drop. 0 where it cannot tell.
uint64_t available_memory();

}  // namespace quorvane::platform
