// Zeroed memory straight from the system, for large tables that grow in big steps.
#pragma once

#include <cstddef>

namespace quorvane::platform {

// `bytes` of zeroed memory, in huge pages where the system gives them; throws std::bad_alloc.
void* map_zeroed(size_t bytes);
void unmap(void* p, size_t bytes);
// Faults the pages in for writing now, where the system can.
void populate_for_write(void* p, size_t bytes);

}  // namespace quorvane::platform
