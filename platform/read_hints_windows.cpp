// Read hints on Windows: none to give; the cache manager reads ahead on its own.
#include "platform/read_hints.h"

namespace quorvane::platform {

void advise_sequential(int) {}
void advise_will_need(int, uint64_t, uint64_t) {}
bool byte_cached(int, uint64_t) { return true; }

}  // namespace quorvane::platform
