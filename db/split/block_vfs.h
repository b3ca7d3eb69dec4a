// An SQLite VFS over the default one that reads a release file in blocks where the pages
// asked for move forward through it, and hands later pages of the block from memory: a scan
// whose leaves lie a few pages apart then costs one system call per block instead of one per
// page. Everything but reading goes to the default VFS unchanged; a thread may watch the pages
// its connections read.
#pragma once

#include <cstdint>

namespace quorvane {

// Name of the VFS, registered on first use (not as the default); pass it to sqlite3_open_v2.
const char* block_vfs();

// Sees the pages of the main database file that the calling thread's connections read.
class PageWatcher {
 public:
  // `bytes`: the page as read, `page_size` bytes, for the length of the call. Throws nothing.
  virtual void see(uint32_t page, const uint8_t* bytes) = 0;

 protected:
  ~PageWatcher() = default;
};

// While it lives, every whole page of `page_size` bytes that this thread's connections of the
// VFS read goes to `watcher` as it is read.
class WatchPages {
 public:
  WatchPages(PageWatcher* watcher, uint32_t page_size);
  ~WatchPages();
  WatchPages(const WatchPages&) = delete;
  WatchPages& operator=(const WatchPages&) = delete;
};

}  // namespace quorvane
