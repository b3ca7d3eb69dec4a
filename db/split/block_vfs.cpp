// Block reads for the main database file of a read connection, and the pages it shows.
#include "db/split/block_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace quorvane {

namespace {

// Wraps SQLite's default VFS so that sequential reads of the main database file are served from a
// 64 KiB buffer. block_vfs() registers the wrapper once; b_open then builds a BlockFile around the
// real file, and the methods in kMethods forward to that real file. Reads go through b_read to
// read_block, which decides between the buffer, a block load and a plain read, and b_read then
// shows whole pages to the thread's watcher. Writes, truncation and lock changes drop the buffer,
// because its bytes may no longer match the file.
constexpr int kBlock = 64 * 1024;
// A read at most this far past the previous one counts as moving forward.
constexpr sqlite3_int64 kNear = 256 * 1024;

// `base` must stay the first member: SQLite holds a sqlite3_file* that as_block casts back to this
// struct. The real file's own struct lies directly behind this one in the same allocation.
struct BlockFile {
  sqlite3_file base;
  sqlite3_file* real;
  char* block;  // main database file only; null otherwise
  sqlite3_int64 block_off;
  int block_len;
  sqlite3_int64 last_off;
  sqlite3_int64 size;  // the file's size when the block was last made valid
};

sqlite3_vfs* g_real = nullptr;
thread_local PageWatcher* t_watcher = nullptr;
thread_local uint32_t t_watched_page_size = 0;

BlockFile* as_block(sqlite3_file* f) { return reinterpret_cast<BlockFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return as_block(f)->real; }

// A zero length makes the hit test in read_block fail, and size -1 makes the next forward read ask
// for the file size again. last_off stays, so a scan is still seen as moving forward across a lock
// change.
void forget_block(BlockFile* f) {
  f->block_len = 0;
  f->size = -1;
}

int b_close(sqlite3_file* f) {
  BlockFile* b = as_block(f);
  int rc = b->real->pMethods ? b->real->pMethods->xClose(b->real) : SQLITE_OK;
  // The block is null for files other than the main database, which sqlite3_free accepts.
  sqlite3_free(b->block);
  b->block = nullptr;
  return rc;
}

int read_block(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
  BlockFile* b = as_block(f);
  sqlite3_file* r = b->real;
  if (!b->block || amt > kBlock) return r->pMethods->xRead(r, out, amt, off);
  if (b->block_len && off >= b->block_off && off + amt <= b->block_off + b->block_len) {
    std::memcpy(out, b->block + (off - b->block_off), static_cast<size_t>(amt));
    b->last_off = off;
    return SQLITE_OK;
  }
  // Backward, repeated and distant reads pass straight through, so random lookups do not each pay
  // for 64 KiB. With last_off 4096, a miss at 12288 loads a block of sixteen 4 KiB pages; one at
  // 300000 does not, being 295904 bytes ahead.
  bool forward = off > b->last_off && off - b->last_off <= kNear;
  b->last_off = off;
  if (!forward) return r->pMethods->xRead(r, out, amt, off);
  if (b->size < 0 && r->pMethods->xFileSize(r, &b->size) != SQLITE_OK) b->size = -1;
  // The block stops at the end of the file, as xRead reports a short read as an error. At offset
  // 81920 of a 102400-byte file it holds 20480 bytes.
  sqlite3_int64 len = b->size < 0 ? 0 : std::min<sqlite3_int64>(kBlock, b->size - off);
  if (len < amt) return r->pMethods->xRead(r, out, amt, off);
  // Invalidated before the read, since a failed xRead may leave the buffer partly overwritten.
  b->block_len = 0;
  int rc = r->pMethods->xRead(r, b->block, static_cast<int>(len), off);
  // The caller asked for less than the block, so its own range is tried alone and that result is
  // the one reported.
  if (rc != SQLITE_OK) return r->pMethods->xRead(r, out, amt, off);
  b->block_off = off;
  b->block_len = static_cast<int>(len);
  std::memcpy(out, b->block, static_cast<size_t>(amt));
  return SQLITE_OK;
}

int b_read(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
  int rc = read_block(f, out, amt, off);
  // A non-null block marks the main database file. Page numbers start at 1: a 4096-byte read at
  // offset 8192 is page 3.
  if (rc == SQLITE_OK && t_watcher && as_block(f)->block && amt == int(t_watched_page_size) &&
      off % amt == 0) {
    t_watcher->see(static_cast<uint32_t>(off / amt) + 1, static_cast<const uint8_t*>(out));
  }
  return rc;
}

int b_write(sqlite3_file* f, const void* in, int amt, sqlite3_int64 off) {
  forget_block(as_block(f));
  return real(f)->pMethods->xWrite(real(f), in, amt, off);
}
int b_truncate(sqlite3_file* f, sqlite3_int64 size) {
  forget_block(as_block(f));
  return real(f)->pMethods->xTruncate(real(f), size);
}
int b_sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int b_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
// A new read transaction may see pages that another connection wrote since the block was read.
int b_lock(sqlite3_file* f, int level) {
  forget_block(as_block(f));
  return real(f)->pMethods->xLock(real(f), level);
}
int b_unlock(sqlite3_file* f, int level) {
  forget_block(as_block(f));
  return real(f)->pMethods->xUnlock(real(f), level);
}
int b_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int b_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int b_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int b_device_characteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int b_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int b_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void b_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int b_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real(f)->pMethods->xShmUnmap(real(f), delete_flag);
}
// No memory-mapped pages: every page comes through xRead.
int b_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
int b_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// Version 3 promises SQLite the shared-memory and fetch entries, so the forwarded shared-memory
// calls need a real file of at least version 2, which b_open checks.
const sqlite3_io_methods kMethods = {
    3,          b_close,        b_read,         b_write,          b_truncate,
    b_sync,     b_file_size,    b_lock,         b_unlock,         b_check_reserved,
    b_file_control, b_sector_size, b_device_characteristics, b_shm_map, b_shm_lock,
    b_shm_barrier, b_shm_unmap, b_fetch,        b_unfetch};

int b_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  BlockFile* b = as_block(f);
  std::memset(b, 0, sizeof *b);
  b->real = reinterpret_cast<sqlite3_file*>(b + 1);
  int rc = g_real->xOpen(g_real, name, b->real, flags, out_flags);
  if (rc != SQLITE_OK || !b->real->pMethods) {
    // Null methods tell SQLite not to call xClose, so the later failure paths close the real file
    // themselves.
    b->base.pMethods = nullptr;
    return rc;
  }
  if (b->real->pMethods->iVersion < 2) {
    b->real->pMethods->xClose(b->real);
    b->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  if (flags & SQLITE_OPEN_MAIN_DB) {
    b->block = static_cast<char*>(sqlite3_malloc(kBlock));
    if (!b->block) {
      b->real->pMethods->xClose(b->real);
      b->base.pMethods = nullptr;
      return SQLITE_NOMEM;
    }
  }
  forget_block(b);
  // With -1, a first read at offset 0 already counts as forward.
  b->last_off = -1;
  b->base.pMethods = &kMethods;
  (void)vfs;
  return SQLITE_OK;
}

}  // namespace

// Watchers do not nest: the destructor clears the thread's watcher instead of restoring an earlier
// one. It must run on the thread that constructed the object.
WatchPages::WatchPages(PageWatcher* watcher, uint32_t page_size) {
  t_watcher = watcher;
  t_watched_page_size = page_size;
}
WatchPages::~WatchPages() { t_watcher = nullptr; }

const char* block_vfs() {
  static std::once_flag once;
  // Static because SQLite keeps the pointer after registration.
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    vfs = *g_real;
    vfs.iVersion = std::min(g_real->iVersion, 3);
    // SQLite allocates this many bytes per file, which gives b_open room for the real file behind
    // the BlockFile.
    vfs.szOsFile = static_cast<int>(sizeof(BlockFile)) + g_real->szOsFile;
    vfs.zName = "quorvane-blocks";
    vfs.pNext = nullptr;
    vfs.xOpen = b_open;
    sqlite3_vfs_register(&vfs, 0);
  });
  return "quorvane-blocks";
}

}  // namespace quorvane
