// Hints to the system about how a file will be read. They change no result, only when the
// bytes come from the disk; where a system has no such hint they do nothing.
#pragma once

#include <cstdint>

namespace quorvane::platform {

// The file is read from start to end: the system may read further ahead.
void advise_sequential(int fd);
// These bytes are read soon: the system may start reading them now.
void advise_will_need(int fd, uint64_t offset, uint64_t length);
// Whether the byte at `offset` can be read without waiting for the disk. True where the system
// cannot tell (nothing would be gained by asking ahead there).
bool byte_cached(int fd, uint64_t offset);

}  // namespace quorvane::platform
