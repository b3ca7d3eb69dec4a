// The order checks of a stretch's leaves and of whole trees.
#include "db/stretch_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/cancel.h"

namespace quorvane {

// Both references are kept as pointers until finish(), which reads the bounds through them, so a
// temporary `stretch` or `lower` would dangle.
void StretchCheck::begin(int fd, const ScanStretch& stretch, const std::optional<TreeKey>& lower) {
  fd_ = fd;
  stretch_ = &stretch;
  lower_ = &lower;
  positions_.clear();
  for (size_t i = 0; i < stretch.leaves.size(); ++i) {
    positions_.emplace_back(stretch.leaves[i], static_cast<uint32_t>(i));
  }
  // The stretch lists its leaves in key order, while observe() searches by page number: leaves 9,
  // 4, 7 become (4,1), (7,2), (9,0).
  std::sort(positions_.begin(), positions_.end());
  // Leaf objects are reused from stretch to stretch. Their old first and last keys stay behind,
  // but with cells at 0 nothing reads them.
  leaves_.resize(stretch.leaves.size());
  for (Leaf& leaf : leaves_) {
    leaf.seen = false;
    leaf.damage.clear();
    leaf.cells = 0;
  }
}

void StretchCheck::observe(uint32_t page, const uint8_t* bytes) {
  if (!stretch_) return;
  // Position 0 is the lowest a pair can hold, so the search lands on the page's first entry if it
  // has one.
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

// Records damage in the leaf instead of throwing it, and finish() raises it later. `cells` is set
// only once the whole page has passed.
void StretchCheck::sum_up(uint32_t n, const uint8_t* bytes, Leaf* leaf) {
  leaf->seen = true;
  if (!page_.parse(geometry_, n, bytes) || page_.interior() || page_.index_tree() != index_tree_) {
    leaf->damage = fmt::format("page {} is not a leaf of the tree", n);
    return;
  }
  // A table's rowids rise strictly; an index's keys never fall.
  if (!index_tree_) {
    // The 0 is never compared, as the first cell has no predecessor; negative rowids therefore
    // pass.
    int64_t previous = 0;
    for (unsigned c = 0; c < page_.cells(); ++c) {
      int64_t rowid;
      if (!page_.rowid(c, &rowid)) {
        leaf->damage = fmt::format("cell {} of page {} holds no key", c, n);
        return;
      }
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
  // Two slots take turns, each with its own spill string, so reading cell 5 into slot 1 leaves
  // cell 4's key in slot 0 intact for the comparison.
  KeyView keys[2];
  const KeyView* previous = nullptr;
  for (unsigned c = 0; c < page_.cells(); ++c) {
    KeyView& key = keys[c % 2];
    if (!page_.key(c, fd_, &key, &spills_[c % 2])) {
      leaf->damage = fmt::format("cell {} of page {} holds no key", c, n);
      return;
    }
    if (previous) {
      int order = compare_keys(*previous, key);
      if (index_tree_ ? order > 0 : order >= 0) {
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

void StretchCheck::finish() {
  const ScanStretch& stretch = *stretch_;
  // From here on observe() ignores pages, also when a throw below ends the check early.
  stretch_ = nullptr;
  // The leaves SQLite did not read (it had them already, or never came to them); those close
  // together in the file in one request.
  constexpr size_t kWindowBytes = 64 * 1024;
  const size_t page_size = geometry_.page_size;
  const uint32_t window_pages = static_cast<uint32_t>(std::max<size_t>(1, kWindowBytes / page_size));
  const std::vector<uint32_t>& numbers = stretch.leaves;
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
    // Testing `> last` first keeps the unsigned subtraction from wrapping. With 4096-byte pages
    // the window is 16 pages: leaves 10, 12, 25, 26 give one read of pages 10 to 25, and 26 starts
    // the next. Pages in the gaps are read but not summed up.
    while (j < numbers.size() && !leaves_[j].seen && numbers[j] > last &&
           numbers[j] - n < window_pages && numbers[j] <= geometry_.page_count) {
      last = numbers[j++];
    }
    window_.resize(size_t(last - n + 1) * page_size);
    if (!read_pages(fd_, geometry_, n, last - n + 1, window_.data())) {
      leaves_[i].seen = true;
      leaves_[i].damage = fmt::format("page {} cannot be read", n);
      continue;
    }
    for (size_t k = i; k < j; ++k) {
      sum_up(numbers[k], window_.data() + size_t(numbers[k] - n) * page_size, &leaves_[k]);
    }
    i = j - 1;
  }
  // Each leaf's keys between the separators around it: above the one before (strictly, in a
  // table), at most the one after.
  std::optional<KeyView> below;
  if (*lower_) below = (*lower_)->view();
  for (size_t i = 0; i < leaves_.size(); ++i) {
    const Leaf& leaf = leaves_[i];
    if (!leaf.damage.empty()) throw DamagedTree(leaf.damage);
    std::optional<KeyView> above;
    // Separator i lies between leaves i and i + 1. The last leaf is bounded by the stretch's end,
    // or by nothing where there is none.
    if (i < stretch.separator_count()) {
      above = stretch.separator(i);
    } else if (stretch.end) {
      above = stretch.end->view();
    }
    if (leaf.cells > 0) {
      // With a separator of 100 below, a table leaf must start at 101 or later, while an index
      // leaf may start with an equal key. A leaf may end on the separator above it in either kind.
      int order = below ? compare_keys(*below, leaf.first.view()) : -1;
      if ((index_tree_ ? order > 0 : order >= 0) ||
          (above && compare_keys(leaf.last.view(), *above) > 0)) {
        throw DamagedTree(fmt::format("the keys of page {} are out of order", numbers[i]));
      }
    }
    // Runs for an empty leaf too, so the next leaf is held to its own separator.
    below = above;
  }
}

void check_stretch(int fd, const PageGeometry& geometry, bool index_tree,
                   const std::optional<TreeKey>& lower, const ScanStretch& stretch) {
  StretchCheck check(geometry, index_tree);
  // No observe() call comes between the two, so finish() reads every leaf itself.
  check.begin(fd, stretch, lower);
  check.finish();
}

void check_tree(int fd, const PageGeometry& geometry, uint32_t root, bool index_tree,
                const std::atomic<bool>& stop) {
  BtreePage page;
  if (!page.read(fd, geometry, root) || page.index_tree() != index_tree) {
    throw DamagedTree(fmt::format("page {} is not the root of a tree", root));
  }
  ScanStretch stretch;
  if (!page.interior()) {
    // A root that is itself a leaf has no separators or bounds, so only the order within the page
    // is checked.
    stretch.leaves.push_back(root);
    check_stretch(fd, geometry, index_tree, std::nullopt, stretch);
    return;
  }
  BtreeWalk walk(fd, root, index_tree, BtreeWalk::Purpose::kCheck);
  if (!walk.splittable()) {
    throw DamagedTree(
        fmt::format("the leftmost path of the tree rooted at page {} cannot be read", root));
  }
  StretchCheck check(geometry, index_tree);
  std::optional<TreeKey> lower;
  // A stop ends the loop without an exception, so a normal return then does not mean the whole
  // tree was checked.
  while (!stop && !cancel_requested() && walk.next(1024, &stretch)) {
    check.begin(fd, stretch, lower);
    check.finish();
    if (!stretch.end) break;
    // Moved only after finish(), which still reads both the old lower bound and this end.
    lower = std::move(stretch.end);
  }
}

}  // namespace quorvane
