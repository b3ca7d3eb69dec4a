// Reads the interior pages of one B-tree of an SQLite database file directly (never its
// leaves) to cut a scan into stretches of about equal size and to name each stretch's leaf
// pages, so that they can be asked of the kernel before SQLite reads them. Nothing read here
// decides what an export writes: a damaged or changing file only makes the stretches uneven.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// A key where a stretch of a scan begins: a rowid (table B-tree) or the text of the first key
// column (index B-tree).
struct ScanKey {
  int64_t rowid = 0;
  std::string text;
  bool operator==(const ScanKey&) const = default;
};

struct ScanStretch {
  std::vector<uint32_t> leaves;  // leaf page numbers, in key order
  std::optional<ScanKey> end;    // first key of the next stretch; none for the last stretch
};

class BtreeWalk {
 public:
  // `fd` is an open database file (not owned); `root` the B-tree's root page; `index_tree`
  // tells which kind of B-tree it must be.
  BtreeWalk(int fd, uint32_t root, bool index_tree);

  // The next stretch: at least `min_leaves` leaves where the tree has them, ending before a
  // key that is greater than every earlier end (rowids; texts bytewise). False after the last.
  // A page that cannot be read as expected ends the walk: the stretch then has no end.
  bool next(size_t min_leaves, ScanStretch* out);

  uint32_t page_size() const { return page_size_; }
  // The tree has more than one leaf and its root could be read.
  bool splittable() const { return height_ >= 2; }

 private:
  struct Frame {
    std::vector<uint8_t> page;
    unsigned header = 0;  // offset of the page header (100 on page 1)
    unsigned cells = 0;
    unsigned next_child = 0;
    bool separator_due = false;
  };
  enum class Event { kLeaf, kSeparator, kEnd };

  bool read_page(uint32_t number, Frame* frame);
  uint32_t child(const Frame& f, unsigned i) const;
  std::optional<ScanKey> separator(const Frame& f, unsigned cell) const;
  void prefetch_children(const Frame& f) const;
  Event advance(uint32_t* leaf, std::optional<ScanKey>* key);

  int fd_;
  bool index_tree_;
  uint32_t page_size_ = 0;
  uint32_t usable_ = 0;
  uint64_t page_count_ = 0;
  uint64_t pages_read_ = 0;
  unsigned height_ = 0;  // levels, leaves included; 0 when the root could not be read
  uint32_t root_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::vector<Frame> stack_;
  std::optional<ScanKey> last_end_;
};

// Reads the interior pages of the B-trees rooted at `roots` (never a leaf but one per tree and
// level, which tells where the leaves begin), one level of every tree at a time, each level
// asked of the kernel before it is read: on a cold file every descent into a B-tree needs
// these pages first, wherever they lie. Gives up early when `stop` is set or a page cannot be
// read as expected.
void read_interior_pages(int fd, const std::vector<uint32_t>& roots, const std::atomic<bool>& stop);

// True when a sample of these pages is in the page cache (a warm file needs no prefetch).
bool pages_cached(int fd, uint32_t page_size, const std::vector<uint32_t>& pages);

// Asks the kernel to read these pages soon (posix_fadvise WILLNEED); pages close together go
// in one request, with what lies between them.
void prefetch_pages(int fd, uint32_t page_size, std::vector<uint32_t> pages);

}  // namespace quorvane
