// An SQLite VFS over the default one that reads a release file in blocks where the pages
// asked for move forward through it, and hands later pages of the block from memory: a scan
// whose leaves lie a few pages apart then costs one system call per block instead of one per
// page. Everything but reading goes to the default VFS unchanged.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quorvane {

// Name of the VFS, registered on first use (not as the default); pass it to sqlite3_open_v2.
const char* read_ahead_vfs();

// Pages of the main database file that the calling thread has read and checked already.
struct PageCopies {
  uint32_t page_size = 0;
  std::vector<std::pair<uint32_t, uint32_t>> slots;  // (page number, slot in `bytes`), by page
  std::vector<uint8_t> bytes;
};

// While it lives, this thread's connections of the VFS read the pages of `copies` from there:
// SQLite reads the very bytes that were checked, and the file is read once.
class ServePageCopies {
 public:
  explicit ServePageCopies(const PageCopies& copies);
  ~ServePageCopies();
  ServePageCopies(const ServePageCopies&) = delete;
  ServePageCopies& operator=(const ServePageCopies&) = delete;
};

}  // namespace quorvane
