// Read hints on Linux: posix_fadvise, and preadv2's no-wait read to tell what is cached.
#include "platform/read_hints.h"

#include <fcntl.h>
#include <sys/uio.h>

namespace quorvane::platform {

void advise_sequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void advise_will_need(int fd, uint64_t offset, uint64_t length) {
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_WILLNEED);
}

bool byte_cached(int fd, uint64_t offset) {
  char byte;
  struct iovec v = {&byte, 1};
  return ::preadv2(fd, &v, 1, static_cast<off_t>(offset), RWF_NOWAIT) == 1;
}

}  // namespace quorvane::platform
