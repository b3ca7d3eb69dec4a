// Reads a B-tree's interior pages from the file to cut a scan into parts of about equal size and
// name each part's leaves, asked of the kernel before SQLite reads them. Range queries match a
// whole scan only while the tree is in key order (its seeks then land where its scan is): the walk
// checks each separator and part_check.h each part's leaves, so a damaged tree fails the scan.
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
  // `file` is the database file (it must outlive the walk), `root` the tree's root page, and
  // `index_tree` its kind. A check takes any first key; a split refuses a first key that is NULL.
  enum class Purpose { kSplit, kCheck };
  BtreeWalk(platform::ReadFile& file, uint32_t root, bool index_tree,
            Purpose purpose = Purpose::kSplit);

  // The next part: at least `min_leaves` leaves if there are, ending at a separator that can bound
  // a range (a rowid below the largest, a text; any key when checking) above every earlier end.
  // False after the last. Throws DamagedTree on a page not the tree's or a separator out of order.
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

// Reads the interior pages of the trees at `roots` (never a leaf but one per tree and level, which
// tells where leaves begin), a level of every tree at a time, each asked of the kernel first: a
// cold descent needs them wherever they lie. Gives up on `stop` or a page not read as expected.
void read_interior_pages(platform::ReadFile& file, const std::vector<uint32_t>& roots,
                         const std::atomic<bool>& stop);

// True when a sample of these pages is in the page cache (a warm file needs no prefetch).
bool pages_cached(platform::ReadFile& file, uint32_t page_size, const std::vector<uint32_t>& pages);

// Asks the kernel for these pages soon (WILLNEED); close ones go in one request, gaps included.
void prefetch_pages(platform::ReadFile& file, uint32_t page_size, std::vector<uint32_t> pages);

}  // namespace quorvane
