// A VFS over the default one: forward reads of the main file go in blocks whose later pages come
// from memory, so leaves a few pages apart cost one system call per block, not per page. All else
// passes through unchanged; a thread may watch the pages its connections read.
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
