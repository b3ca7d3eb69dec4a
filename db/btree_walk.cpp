// Walk of a B-tree's interior pages in key order, after SQLite's documented file format.
#include "db/btree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/read_hints.h"

namespace quorvane {

namespace {

constexpr uint8_t kIndexInterior = 0x02, kTableInterior = 0x05;
constexpr uint8_t kIndexLeaf = 0x0a, kTableLeaf = 0x0d;
constexpr size_t kMaxHeight = 32;

uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// SQLite's variable-length integer at `p`, not reading past `end`; 0 bytes when cut short.
size_t varint(const uint8_t* p, const uint8_t* end, uint64_t* v) {
  uint64_t x = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (p + i >= end) return 0;
    if (i == 8) {
      *v = (x << 8) | p[i];
      return 9;
    }
    x = (x << 7) | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) {
      *v = x;
      return i + 1;
    }
  }
  return 0;
}

bool read_fully(int fd, uint8_t* buf, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    int64_t r = platform::read_at(fd, buf + got, n - got, at + got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The page size and usable bytes per page of the database file `fd` from its header, and its
// pages; false when the header is not one of a database.
bool read_file_header(int fd, uint32_t* page_size, uint32_t* usable, uint64_t* pages) {
  uint8_t head[100];
  platform::FileInfo info;
  if (!platform::file_info(fd, &info) || !read_fully(fd, head, sizeof head, 0)) return false;
  uint32_t size = be16(head + 16) == 1 ? 65536 : be16(head + 16);
  if (size < 512 || (size & (size - 1)) || head[20] > size - 480) return false;
  *page_size = size;
  *usable = size - head[20];
  *pages = info.size / size;
  return true;
}

}  // namespace

void read_interior_pages(int fd, const std::vector<uint32_t>& roots, const std::atomic<bool>& stop) {
  uint32_t page_size, usable;
  uint64_t page_count;
  if (!read_file_header(fd, &page_size, &usable, &page_count)) return;
  std::vector<uint8_t> page(page_size);
  uint64_t budget = page_count;  // a damaged file's loops end with it
  // Reads page `n`; true when it is an interior page, whose children then go to `*children`
  // (when not null).
  auto read_interior = [&](uint32_t n, std::vector<uint32_t>* children) {
    if (stop || n == 0 || n > page_count || budget == 0) return false;
    --budget;
    if (!read_fully(fd, page.data(), page_size, static_cast<uint64_t>(n - 1) * page_size)) {
      return false;
    }
    unsigned header = n == 1 ? 100 : 0;
    uint8_t type = page[header];
    unsigned cells = be16(&page[header + 3]);
    if ((type != kIndexInterior && type != kTableInterior) || header + 12 + 2 * cells > usable) {
      return false;
    }
    // A level holds no more pages than the file: a damaged file cannot make it grow past that.
    if (!children || children->size() + cells >= page_count) return true;
    for (unsigned i = 0; i < cells; ++i) {
      unsigned at = be16(&page[header + 12 + 2 * i]);
      if (at + 4 <= usable) children->push_back(be32(&page[at]));
    }
    children->push_back(be32(&page[header + 8]));
    return true;
  };
  for (uint32_t root : roots) {
    // The levels of interior pages, from the tree's leftmost path: all its leaves lie at one
    // level, and none is read below.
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
        if (n != 0 && n <= page_count) {
          platform::advise_will_need(fd, static_cast<uint64_t>(n - 1) * page_size, page_size);
        }
      }
      std::vector<uint32_t> below;
      for (uint32_t n : level) read_interior(n, l + 1 < interior_levels ? &below : nullptr);
      level = std::move(below);
    }
  }
}

bool pages_cached(int fd, uint32_t page_size, const std::vector<uint32_t>& pages) {
  constexpr size_t kSamples = 8;
  size_t step = std::max<size_t>(1, pages.size() / kSamples);
  for (size_t i = 0; i < pages.size(); i += step) {
    if (!platform::byte_cached(fd, static_cast<uint64_t>(pages[i] - 1) * page_size)) return false;
  }
  return true;
}

void prefetch_pages(int fd, uint32_t page_size, std::vector<uint32_t> pages) {
  // Pages up to 1 MiB apart go in one request: a few large reads instead of many small ones
  // (cold, 2 million rows: 0.82 s instead of 1.42 s when the leaves lie between other pages).
  const uint32_t max_gap = std::max<uint32_t>(1, (1u << 20) / page_size);
  std::sort(pages.begin(), pages.end());
  for (size_t i = 0; i < pages.size();) {
    size_t j = i + 1;
    while (j < pages.size() && pages[j] <= pages[j - 1] + max_gap) ++j;
    uint64_t from = static_cast<uint64_t>(pages[i] - 1) * page_size;
    uint64_t length = static_cast<uint64_t>(pages[j - 1] - pages[i] + 1) * page_size;
    platform::advise_will_need(fd, from, length);
    i = j;
  }
}

BtreeWalk::BtreeWalk(int fd, uint32_t root, bool index_tree)
    : fd_(fd), index_tree_(index_tree), root_(root) {
  if (!read_file_header(fd, &page_size_, &usable_, &page_count_)) return;
  // The tree's height, from its leftmost path.
  Frame f;
  uint32_t page = root;
  for (unsigned level = 1; level <= kMaxHeight; ++level) {
    if (!read_page(page, &f)) return;
    uint8_t type = f.page[f.header];
    if (type == (index_tree_ ? kIndexLeaf : kTableLeaf)) {
      height_ = level;
      return;
    }
    page = child(f, 0);
  }
}

bool BtreeWalk::read_page(uint32_t number, Frame* f) {
  if (number == 0 || number > page_count_ || ++pages_read_ > page_count_ + kMaxHeight) {
    return false;
  }
  f->page.resize(page_size_);
  if (!read_fully(fd_, f->page.data(), page_size_, static_cast<uint64_t>(number - 1) * page_size_)) {
    return false;
  }
  f->header = number == 1 ? 100 : 0;
  uint8_t type = f->page[f->header];
  bool interior = type == (index_tree_ ? kIndexInterior : kTableInterior);
  bool leaf = type == (index_tree_ ? kIndexLeaf : kTableLeaf);
  if (!interior && !leaf) return false;
  f->cells = be16(&f->page[f->header + 3]);
  f->next_child = 0;
  f->separator_due = false;
  // The cell pointers must lie inside the page.
  return !interior || f->header + 12 + 2 * size_t(f->cells) <= usable_;
}

// Child `i` of an interior page: the left child of cell `i`, or the right-most pointer.
uint32_t BtreeWalk::child(const Frame& f, unsigned i) const {
  if (i == f.cells) return be32(&f.page[f.header + 8]);
  unsigned at = be16(&f.page[f.header + 12 + 2 * i]);
  if (at + 4 > usable_) return 0;
  return be32(&f.page[at]);
}

std::optional<ScanKey> BtreeWalk::separator(const Frame& f, unsigned cell) const {
  unsigned at = be16(&f.page[f.header + 12 + 2 * cell]);
  if (at + 4 >= usable_) return std::nullopt;
  const uint8_t* p = f.page.data() + at + 4;
  const uint8_t* end = f.page.data() + usable_;
  uint64_t v;
  size_t n = varint(p, end, &v);
  if (!n) return std::nullopt;
  if (!index_tree_) {
    // The cell's key is the largest rowid on its left: the next stretch starts after it.
    int64_t rowid = static_cast<int64_t>(v);
    if (rowid == INT64_MAX) return std::nullopt;
    return ScanKey{rowid + 1, {}};
  }
  // Index cell: payload size, then the record: header size, serial types, values.
  uint64_t payload = v;
  const uint8_t* record = p + n;
  uint64_t x = ((usable_ - 12) * 64 / 255) - 23;
  uint64_t local = payload;
  if (payload > x) {
    uint64_t m = ((usable_ - 12) * 32 / 255) - 23;
    uint64_t k = m + ((payload - m) % (usable_ - 4));
    local = k <= x ? k : m;
  }
  const uint8_t* record_end = record + std::min<uint64_t>(local, end - record);
  uint64_t header_size, type;
  size_t h = varint(record, record_end, &header_size);
  if (!h || !varint(record + h, record_end, &type)) return std::nullopt;
  if (type < 13 || type % 2 == 0) return std::nullopt;  // not a text
  uint64_t length = (type - 13) / 2;
  if (header_size > static_cast<uint64_t>(record_end - record) ||
      length > static_cast<uint64_t>(record_end - record) - header_size) {
    return std::nullopt;
  }
  const char* text = reinterpret_cast<const char*>(record + header_size);
  return ScanKey{0, std::string(text, length)};
}

void BtreeWalk::prefetch_children(const Frame& f) const {
  std::vector<uint32_t> pages;
  for (unsigned i = 0; i <= f.cells; ++i) {
    if (uint32_t c = child(f, i); c && c <= page_count_) pages.push_back(c);
  }
  prefetch_pages(fd_, page_size_, std::move(pages));
}

BtreeWalk::Event BtreeWalk::advance(uint32_t* leaf, std::optional<ScanKey>* key) {
  if (!started_) {
    started_ = true;
    stack_.emplace_back();
    if (height_ < 2 || !read_page(root_, &stack_.back())) {
      stack_.clear();
      return Event::kEnd;
    }
    if (height_ > 2) prefetch_children(stack_.back());
  }
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.separator_due) {
      f.separator_due = false;
      *key = separator(f, f.next_child - 1);
      return Event::kSeparator;
    }
    if (f.next_child > f.cells) {
      stack_.pop_back();
      continue;
    }
    unsigned i = f.next_child++;
    f.separator_due = i < f.cells;
    uint32_t c = child(f, i);
    if (stack_.size() == height_ - 1) {
      *leaf = c;
      return Event::kLeaf;
    }
    Frame next;
    if (!read_page(c, &next) || next.page[next.header] != (index_tree_ ? kIndexInterior : kTableInterior)) {
      stack_.clear();
      break;
    }
    stack_.push_back(std::move(next));
    if (stack_.size() < height_ - 1) prefetch_children(stack_.back());
  }
  return Event::kEnd;
}

bool BtreeWalk::next(size_t min_leaves, ScanStretch* out) {
  out->leaves.clear();
  out->end.reset();
  if (finished_) return false;
  for (;;) {
    uint32_t leaf = 0;
    std::optional<ScanKey> key;
    Event e = advance(&leaf, &key);
    if (e == Event::kEnd) {
      finished_ = true;
      return true;  // the last stretch, open-ended: it covers whatever the walk did not reach
    }
    if (e == Event::kLeaf) {
      out->leaves.push_back(leaf);
      continue;
    }
    if (!key || out->leaves.size() < min_leaves) continue;
    bool increasing = !last_end_ || (index_tree_ ? key->text > last_end_->text
                                                 : key->rowid > last_end_->rowid);
    if (!increasing) continue;
    last_end_ = key;
    out->end = std::move(key);
    return true;
  }
}

}  // namespace quorvane
