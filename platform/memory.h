// Zeroed memory straight from the system for large tables, and how much the system can give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::platform {

// `bytes` of zeroed memory, in huge pages where the system gives them; throws std::bad_alloc.
void* map_zeroed(size_t bytes);
void unmap(void* p, size_t bytes);
// Faults the pages in for writing now, where the system can.
void populate_for_write(void* p, size_t bytes);
// Bytes the system can give now without swapping (free plus droppable cache); 0 if unknown.
uint64_t available_memory();

}  // namespace quorvane::platform
