// The order checks of a part's leaves and of whole trees.
#include "db/split/part_check.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvane {

// Opens the check of one part: see() then takes pages as they are read, and finish() reads the
// rest and judges the order. Only pointers to `file`, `part` and `lower` are kept, so all three
// must outlive finish().
void PartCheck::begin(platform::ReadFile& file, const PartLeaves& part,
                      const std::optional<TreeKey>& lower) {
  file_ = &file;
  part_ = &part;
  lower_ = &lower;
  positions_.clear();
  // Pairs of page number and place in key order, sorted by page so that see() can search them; a
  // part's leaves need not rise by page number.
  for (size_t i = 0; i < part.leaves.size(); ++i) {
    positions_.emplace_back(part.leaves[i], static_cast<uint32_t>(i));
  }
  std::sort(positions_.begin(), positions_.end());
  leaves_.resize(part.leaves.size());
  for (Leaf& leaf : leaves_) {
    leaf.seen = false;
    leaf.damage.clear();
    leaf.cells = 0;
  }
}

void PartCheck::see(uint32_t page, const uint8_t* bytes) {
  if (!part_) return;
  // No place is below 0, so the search lands on the first entry of `page`, if it has one.
  auto it = std::lower_bound(positions_.begin(), positions_.end(), std::make_pair(page, 0u));
  if (it == positions_.end() || it->first != page || leaves_[it->second].seen) return;
  Leaf& leaf = leaves_[it->second];
  try {  // this runs inside SQLite's read: nothing may be thrown through it
    sum_up(page, bytes, &leaf);
  } catch (const std::exception&) {
    leaf.seen = true;
    leaf.damage = fmt::format("there was no memory to check page {}", page);
  }
}

// Notes a leaf's first and last key and its cell count, which is all finish() needs to compare it
// with the separators. Damage is noted as text, not thrown, because see() may be the caller;
// `seen` is set first, so a bad page is not taken up again.
void PartCheck::sum_up(uint32_t n, const uint8_t* bytes, Leaf* leaf) {
  leaf->seen = true;
  if (!page_.parse(geometry_, n, bytes) || page_.interior() || page_.index_tree() != index_tree_) {
    leaf->damage = fmt::format("page {} is not a leaf of the tree", n);
    return;
  }
  // A table's rowids rise strictly (read alone: the common case); an index's keys never fall.
  if (!index_tree_) {
    int64_t previous = 0;
    for (unsigned c = 0; c < page_.cells(); ++c) {
      int64_t rowid;
      if (!page_.rowid(c, &rowid)) {
        leaf->damage = fmt::format("cell {} of page {} holds no key", c, n);
        return;
      }
      // Equal rowids fail too: 5, 7, 7 stops at the third cell. The first cell has no predecessor,
      // so the initial 0 is never compared.
      if (c > 0 && rowid <= previous) {
        leaf->damage = fmt::format("the keys of page {} are out of order", n);
        return;
      }
      if (c == 0) leaf->first.assign(KeyView{KeyView::kNumber, rowid, 0, false, {}});
      previous = rowid;
    }
    leaf->cells = page_.cells();
    if (leaf->cells) leaf->last.assign(KeyView{KeyView::kNumber, previous, 0, false, {}});
    return;
  }
  // Two keys and two spill buffers take turns, so reading a cell leaves its predecessor's bytes
  // intact for the comparison: cell 2 reuses the slot of cell 0, while cell 1 stays in the other.
  KeyView keys[2];
  const KeyView* previous = nullptr;
  for (unsigned c = 0; c < page_.cells(); ++c) {
    KeyView& key = keys[c % 2];
    if (!page_.key(c, *file_, &key, &spills_[c % 2])) {
      leaf->damage = fmt::format("cell {} of page {} holds no key", c, n);
      return;
    }
    if (previous) {
      if (compare_keys(*previous, key) > 0) {
        leaf->damage = fmt::format("the keys of page {} are out of order", n);
        return;
      }
    } else {
      leaf->first.assign(key);
    }
    previous = &key;
  }
  leaf->cells = page_.cells();
  if (previous) leaf->last.assign(*previous);
}

// Needs a begin() before it. Clearing part_ first makes see() ignore any later page, even if this
// throws.
void PartCheck::finish() {
  const PartLeaves& part = *part_;
  part_ = nullptr;
  // The leaves SQLite did not read (had already, or never reached); near ones in one request.
  constexpr size_t kWindowBytes = 64 * 1024;
  const size_t page_size = geometry_.page_size;
  // With 4096-byte pages a window spans 16 pages: unread leaves 10, 12 and 40 give one read of
  // pages 10 to 12 and another for 40. Page 11 is read but not examined.
  const uint32_t window_pages = static_cast<uint32_t>(std::max<size_t>(1, kWindowBytes / page_size));
  const std::vector<uint32_t>& numbers = part.leaves;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (leaves_[i].seen) continue;
    const uint32_t n = numbers[i];
    if (n == 0 || n > geometry_.page_count) {
      leaves_[i].seen = true;
      leaves_[i].damage = fmt::format("page {} is not a leaf of the tree", n);
      continue;
    }
    size_t j = i + 1;
    uint32_t last = n;
    // Only rising page numbers join the window, which also keeps the unsigned difference from
    // wrapping.
    while (j < numbers.size() && !leaves_[j].seen && numbers[j] > last &&
           numbers[j] - n < window_pages && numbers[j] <= geometry_.page_count) {
      last = numbers[j++];
    }
    window_.resize(size_t(last - n + 1) * page_size);
    // Only the first leaf is blamed for a failed read; the others in the window are tried again
    // from the next one on.
    if (!read_pages(*file_, geometry_, n, last - n + 1, window_.data())) {
      leaves_[i].seen = true;
      leaves_[i].damage = fmt::format("page {} cannot be read", n);
      continue;
    }
    for (size_t k = i; k < j; ++k) {
      sum_up(numbers[k], window_.data() + size_t(numbers[k] - n) * page_size, &leaves_[k]);
    }
    i = j - 1;
  }
  // Each leaf's keys lie above the separator before (strictly, in a table), at most the one after.
  std::optional<KeyView> below;
  if (*lower_) below = (*lower_)->view();
  for (size_t i = 0; i < leaves_.size(); ++i) {
    const Leaf& leaf = leaves_[i];
    // Leaves are judged in key order, so the first damaged one is the one reported.
    if (!leaf.damage.empty()) throw DamagedTree(leaf.damage);
    std::optional<KeyView> above;
    if (i < part.separator_count()) {
      above = part.separator(i);
    } else if (part.end) {
      above = part.end->view();
    }
    // An empty leaf has no keys to compare, but the bounds still move past it.
    if (leaf.cells > 0) {
      // Without a lower bound, -1 passes both tests. In a table, separator 100 allows rowid 100 as
      // the last key before it but not as the first after it; an index allows an equal key on both
      // sides.
      int order = below ? compare_keys(*below, leaf.first.view()) : -1;
      if ((index_tree_ ? order > 0 : order >= 0) ||
          (above && compare_keys(leaf.last.view(), *above) > 0)) {
        throw DamagedTree(fmt::format("the keys of page {} are out of order", numbers[i]));
      }
    }
    below = above;
  }
}

// Nothing calls see() here, so finish() reads every leaf itself.
void check_part_leaves(platform::ReadFile& file, const PageGeometry& geometry, bool index_tree,
                       const std::optional<TreeKey>& lower, const PartLeaves& part) {
  PartCheck check(geometry, index_tree);
  check.begin(file, part, lower);
  check.finish();
}

// Goes through the trees one after another, keeping walk_ and lower_ between calls while a tree
// has parts left. `*tree` is set before anything can throw, so the caller can name the tree that
// failed.
bool TreeCheckParts::next(PartLeaves* part, std::optional<TreeKey>* lower, size_t* tree) {
  while (tree_ < trees_.size()) {
    const LookupTree& t = trees_[tree_];
    *tree = tree_;
    try {
      if (!walk_) {
        PageGeometry geometry;
        BtreePage root;
        // The root is read before a walk is made, because splittable() is also false for a sound
        // tree of one leaf; after this, false means damage.
        if (!read_page_geometry(file_, &geometry) || !root.read(file_, geometry, t.root) ||
            root.index_tree() != t.index_tree) {
          throw DamagedTree(fmt::format("page {} is not the root of a tree", t.root));
        }
        if (!root.interior()) {  // a tree of one leaf
          part->clear();
          part->leaves.push_back(t.root);
          lower->reset();
          ++tree_;
          return true;
        }
        walk_ = std::make_unique<BtreeWalk>(file_, t.root, t.index_tree,
                                            BtreeWalk::Purpose::kCheck);
        lower_.reset();
        if (!walk_->splittable()) {
          throw DamagedTree(fmt::format(
              "the leftmost path of the tree rooted at page {} cannot be read", t.root));
        }
      }
      if (walk_->next(kLeavesPerPart, part)) {
        if (!pages_cached(file_, walk_->page_size(), part->leaves)) {
          prefetch_pages(file_, walk_->page_size(), part->leaves);
        }
        *lower = lower_;
        // This part's end is the next one's lower bound. A part without an end is the tree's last,
        // so the walk is dropped at once.
        lower_ = part->end;
        if (part->end) return true;
        walk_.reset();
        ++tree_;
        return true;
      }
      walk_.reset();
      ++tree_;
    } catch (...) {
      // After a failure no tree is left to visit, and further calls return false.
      walk_.reset();
      tree_ = trees_.size();
      throw;
    }
  }
  return false;
}

}  // namespace quorvane
