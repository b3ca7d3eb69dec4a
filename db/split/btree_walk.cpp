// Walk of a B-tree's interior pages in key order, and the kernel hints for its pages.
#include "db/split/btree_walk.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvane {

namespace {

constexpr size_t kMaxHeight = 32;

// Appends the children of interior page `page` that name a page.
void add_children(const BtreePage& page, std::vector<uint32_t>* out) {
  for (unsigned i = 0; i <= page.cells(); ++i) {
    if (uint32_t c = page.child(i)) out->push_back(c);
  }
}

}  // namespace

void read_interior_pages(platform::ReadFile& file, const std::vector<uint32_t>& roots,
                         const std::atomic<bool>& stop) {
  PageGeometry geometry;
  if (!read_page_geometry(file, &geometry)) return;
  BtreePage page;
  uint64_t budget = geometry.page_count;  // a damaged file's loops end with it
  // Reads page `n`; true when it is interior, its children then added to `*children` if not null.
  auto read_interior = [&](uint32_t n, std::vector<uint32_t>* children) {
    if (stop || budget == 0) return false;
    --budget;
    if (!page.read(file, geometry, n) || !page.interior()) return false;
    // A level holds no more pages than the file: a damaged file cannot make it grow past that.
    if (children && children->size() + page.cells() < geometry.page_count) {
      add_children(page, children);
    }
    return true;
  };
  for (uint32_t root : roots) {
    // Interior levels, from the leftmost path: all leaves lie at one level, and none is read below.
    unsigned interior_levels = 0;
    for (uint32_t n = root; interior_levels < kMaxHeight;) {
      std::vector<uint32_t> children;
      if (!read_interior(n, &children) || children.empty()) break;
      ++interior_levels;
      n = children.front();
    }
    std::vector<uint32_t> level{root};
    for (unsigned l = 0; l < interior_levels && !level.empty(); ++l) {
      for (uint32_t n : level) {
        if (n != 0 && n <= geometry.page_count) {
          file.advise_will_need(static_cast<uint64_t>(n - 1) * geometry.page_size,
                                geometry.page_size);
        }
      }
      std::vector<uint32_t> below;
      for (uint32_t n : level) read_interior(n, l + 1 < interior_levels ? &below : nullptr);
      level = std::move(below);
    }
  }
}

bool pages_cached(platform::ReadFile& file, uint32_t page_size,
                  const std::vector<uint32_t>& pages) {
  constexpr size_t kSamples = 8;
  size_t step = std::max<size_t>(1, pages.size() / kSamples);
  for (size_t i = 0; i < pages.size(); i += step) {
    if (!file.byte_cached(static_cast<uint64_t>(pages[i] - 1) * page_size)) return false;
  }
  return true;
}

void prefetch_pages(platform::ReadFile& file, uint32_t page_size, std::vector<uint32_t> pages) {
  // Pages up to 1 MiB apart go in one request: a few large reads instead of many small ones.
  const uint32_t max_gap = std::max<uint32_t>(1, (1u << 20) / page_size);
  std::sort(pages.begin(), pages.end());
  for (size_t i = 0; i < pages.size();) {
    size_t j = i + 1;
    while (j < pages.size() && pages[j] <= pages[j - 1] + max_gap) ++j;
    uint64_t from = static_cast<uint64_t>(pages[i] - 1) * page_size;
    uint64_t length = static_cast<uint64_t>(pages[j - 1] - pages[i] + 1) * page_size;
    file.advise_will_need(from, length);
    i = j;
  }
}

KeyView PartLeaves::separator(size_t i) const {
  const Separator& s = separators_[i];
  KeyView key = s.key;
  key.bytes = std::string_view(bytes_).substr(s.offset, s.size);
  return key;
}

void PartLeaves::add_separator(const KeyView& key) {
  Separator s{key, bytes_.size(), key.bytes.size()};
  s.key.bytes = {};
  bytes_.append(key.bytes);
  separators_.push_back(s);
}

void PartLeaves::clear() {
  leaves.clear();
  end.reset();
  separators_.clear();
  bytes_.clear();
}

BtreeWalk::BtreeWalk(platform::ReadFile& file, uint32_t root, bool index_tree, Purpose purpose)
    : file_(file), index_tree_(index_tree), check_only_(purpose == Purpose::kCheck), root_(root) {
  if (!read_page_geometry(file, &geometry_)) return;
  // The tree's height, from its leftmost path, and its first entry.
  BtreePage page;
  uint32_t number = root;
  for (unsigned level = 1; level <= kMaxHeight; ++level) {
    if (!read_page(number, &page)) return;
    if (!page.interior()) {
      // A NULL key sorts first, and no range bounded by separators reads it.
      KeyView first;
      std::string spill;
      if (level >= 2 && (purpose == Purpose::kCheck ||
                         (page.cells() > 0 && page.key(0, file_, &first, &spill) &&
                          first.kind != KeyView::kNull))) {
        height_ = level;
      }
      return;
    }
    number = page.child(0);
  }
}

bool BtreeWalk::read_page(uint32_t number, BtreePage* page) {
  if (++pages_read_ > geometry_.page_count + kMaxHeight) {
    throw DamagedTree(fmt::format("the tree rooted at page {} names more pages than the file holds",
                                  root_));
  }
  return page->read(file_, geometry_, number) && page->index_tree() == index_tree_;
}

void BtreeWalk::prefetch_children(const BtreePage& page) const {
  std::vector<uint32_t> pages;
  add_children(page, &pages);
  prefetch_pages(file_, geometry_.page_size, std::move(pages));
}

BtreeWalk::Event BtreeWalk::advance(uint32_t* leaf, KeyView* separator) {
  if (!started_) {
    started_ = true;
    if (height_ < 2) return Event::kEnd;
    stack_.emplace_back();
    if (!read_page(root_, &stack_.back().page) || !stack_.back().page.interior()) {
      throw DamagedTree(fmt::format("page {} is no longer the tree's root", root_));
    }
    if (height_ > 2) prefetch_children(stack_.back().page);
  }
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.separator_due) {
      f.separator_due = false;
      if (!f.page.key(f.next_child - 1, file_, separator, &spill_)) {
        throw DamagedTree(
            fmt::format("cell {} of page {} holds no key", f.next_child - 1, f.page.number()));
      }
      return Event::kSeparator;
    }
    if (f.next_child > f.page.cells()) {
      stack_.pop_back();
      continue;
    }
    unsigned i = f.next_child++;
    f.separator_due = i < f.page.cells();
    uint32_t c = f.page.child(i);
    if (stack_.size() == height_ - 1) {
      *leaf = c;
      return Event::kLeaf;
    }
    uint32_t parent = f.page.number();
    Frame next;
    if (!read_page(c, &next.page) || !next.page.interior()) {
      throw DamagedTree(
          fmt::format("page {}, a child of page {}, is not an interior page of the tree", c, parent));
    }
    stack_.push_back(std::move(next));
    if (stack_.size() < height_ - 1) prefetch_children(stack_.back().page);
  }
  return Event::kEnd;
}

bool BtreeWalk::next(size_t min_leaves, PartLeaves* out) {
  out->clear();
  if (finished_) return false;
  for (;;) {
    uint32_t leaf = 0;
    KeyView key;
    Event e = advance(&leaf, &key);
    if (e == Event::kEnd) {
      finished_ = true;
      return true;  // the last part, open-ended
    }
    if (e == Event::kLeaf) {
      out->leaves.push_back(leaf);
      continue;
    }
    if (last_separator_ && compare_keys(last_separator_->view(), key) > 0) {
      throw DamagedTree(fmt::format("the keys of page {} are out of order",
                                    stack_.back().page.number()));
    }
    if (!last_separator_) last_separator_.emplace();
    last_separator_->assign(key);
    // A check bounds no range query: any key may end its part.
    bool bounds_a_range = check_only_ || (index_tree_ ? key.kind == KeyView::kText
                                                      : key.integer < INT64_MAX);
    if (out->leaves.size() < min_leaves || !bounds_a_range ||
        (last_end_ && compare_keys(key, last_end_->view()) <= 0)) {
      out->add_separator(key);
      continue;
    }
    last_end_.emplace(key);
    out->end.emplace(key);
    return true;
  }
}

}  // namespace quorvane
