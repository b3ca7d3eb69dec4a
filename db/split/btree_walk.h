// Reads the interior pages of one B-tree of an SQLite database file directly to cut a scan into
// parts of about equal size and to name each part's leaf pages, so that they can be asked of
// the kernel before SQLite reads them. Range queries bounded at the parts' ends read what a
// whole scan reads only while the tree is in key order (a tree in key order is a search tree,
// whose seeks land where its scan is): the walk checks the order of every separator it meets,
// and the part check (db/split/part_check.h) that of a part's leaves between them, so that a
// damaged tree fails the scan instead of being read in another order than a whole scan reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/split/btree_page.h"
#include "platform/env.h"

namespace quorvane {

// A B-tree whose pages contradict the file format or each other's order.
class DamagedTree : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The leaves of a part of the tree in key order, and the separators around them: in a tree in
// key order, every key of leaves[i] lies between separators[i - 1] and separators[i] (the
// part's lower bound, the `end` of the part before, for the first leaf; `end` for the last).
struct PartLeaves {
  std::vector<uint32_t> leaves;
  std::optional<TreeKey> end;  // none for the last part

  // separator(i) lies between leaves[i] and leaves[i + 1].
  size_t separator_count() const { return separators_.size(); }
  KeyView separator(size_t i) const;
  void add_separator(const KeyView& key);
  void clear();

 private:
  // The separators' bytes live in one buffer: a part moves between threads in a few allocations.
  struct Separator {
    KeyView key;  // without its bytes, which lie at [offset, offset + size) in bytes_
    size_t offset = 0, size = 0;
  };
  std::vector<Separator> separators_;
  std::string bytes_;
};

class BtreeWalk {
 public:
  // `file` is the open database file (it must outlive the walk); `root` the B-tree's root page;
  // `index_tree`
  // tells which kind of B-tree it must be. A walk that only checks the tree's order takes any
  // first key; one that splits a scan does not split a tree whose first key is NULL.
  enum class Purpose { kSplit, kCheck };
  BtreeWalk(platform::ReadFile& file, uint32_t root, bool index_tree,
            Purpose purpose = Purpose::kSplit);

  // The next part: at least `min_leaves` leaves where the tree has them, ending at a
  // separator that can bound a range query (a rowid below the largest; a text; any key in a
  // walk that only checks) and that is greater than every earlier end. False after the last.
  // Throws DamagedTree where a page cannot be read as the tree's or a separator is out of order.
  bool next(size_t min_leaves, PartLeaves* out);

  const PageGeometry& geometry() const { return geometry_; }
  uint32_t page_size() const { return geometry_.page_size; }
  // The tree has more than one leaf, its root and leftmost path could be read, and (to split)
  // its first entry is one that a range query bounded by separators reads (not a NULL).
  bool splittable() const { return height_ >= 2; }

 private:
  struct Frame {
    BtreePage page;
    unsigned next_child = 0;
    bool separator_due = false;
  };
  enum class Event { kLeaf, kSeparator, kEnd };

  bool read_page(uint32_t number, BtreePage* page);
  // A separator's bytes lie in the page it was read from, or in spill_, until the next call.
  Event advance(uint32_t* leaf, KeyView* separator);
  void prefetch_children(const BtreePage& page) const;

  platform::ReadFile& file_;
  bool index_tree_;
  bool check_only_;  // Purpose::kCheck
  PageGeometry geometry_;
  uint64_t pages_read_ = 0;
  unsigned height_ = 0;  // levels, leaves included; 0 when the tree is not to be split
  uint32_t root_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::vector<Frame> stack_;
  std::string spill_;
  std::optional<TreeKey> last_separator_;
  std::optional<TreeKey> last_end_;
};

// Reads the interior pages of the B-trees rooted at `roots` (never a leaf but one per tree and
// level, which tells where the leaves begin), one level of every tree at a time, each level
// asked of the kernel before it is read: on a cold file every descent into a B-tree needs
// these pages first, wherever they lie. Gives up early when `stop` is set or a page cannot be
// read as expected.
void read_interior_pages(platform::ReadFile& file, const std::vector<uint32_t>& roots,
                         const std::atomic<bool>& stop);

// True when a sample of these pages is in the page cache (a warm file needs no prefetch).
bool pages_cached(platform::ReadFile& file, uint32_t page_size, const std::vector<uint32_t>& pages);

// Asks the kernel to read these pages soon (posix_fadvise WILLNEED); pages close together go
// in one request, with what lies between them.
void prefetch_pages(platform::ReadFile& file, uint32_t page_size, std::vector<uint32_t> pages);

}  // namespace quorvane
