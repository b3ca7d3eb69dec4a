// One page of an SQLite B-tree read straight from the database file, after SQLite's documented
// file format: its kind, its cells, its children and the key that orders each cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace quorvane {

// What a database file's header says of its pages.
struct PageGeometry {
  uint32_t page_size = 0;
  uint32_t usable = 0;      // bytes of a page that hold B-tree content
  uint64_t page_count = 0;  // whole pages in the file
  int text_encoding = 1;    // SQLite's SQLITE_UTF8 (1), SQLITE_UTF16LE (2) or SQLITE_UTF16BE (3)
  uint32_t max_local = 0;   // the largest index payload kept whole on its page
  uint32_t min_local = 0;   // what a larger one keeps on its page at least
};

// The geometry of the database file `file`; false when its header is not one of a database.
bool read_page_geometry(platform::ReadFile& file, PageGeometry* out);

// Reads `count` pages from page `first` on to `out`; false when they cannot all be read.
bool read_pages(platform::ReadFile& file, const PageGeometry& geometry, uint32_t first,
                size_t count, uint8_t* out);

// The key that orders a cell: a table's rowid, or an index entry's first column ordered as BINARY
// orders it (NULL, numbers, then texts and blobs bytewise, a text in the database's encoding). A
// view: its bytes lie in the page it was read from, or in a buffer of the reader's.
struct KeyView {
  enum Kind : uint8_t { kNull, kNumber, kText, kBlob };
  Kind kind = kNumber;
  int64_t integer = 0;  // a rowid, or an integral number
  double real = 0;
  bool is_real = false;
  std::string_view bytes;  // kText and kBlob
};

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare_keys(const KeyView& a, const KeyView& b);
int compare_any_keys(const KeyView& a, const KeyView& b);

// A key that owns its bytes.
struct TreeKey {
  KeyView::Kind kind = KeyView::kNumber;
  int64_t integer = 0;
  double real = 0;
  bool is_real = false;
  std::string bytes;

  TreeKey() = default;
  explicit TreeKey(const KeyView& v)
      : kind(v.kind), integer(v.integer), real(v.real), is_real(v.is_real), bytes(v.bytes) {}
  KeyView view() const { return KeyView{kind, integer, real, is_real, bytes}; }
  void assign(const KeyView& v) {
    kind = v.kind;
    integer = v.integer;
    real = v.real;
    is_real = v.is_real;
    bytes.assign(v.bytes);
  }
};

class BtreePage {
 public:
  enum Type : uint8_t { kIndexInterior = 0x02, kTableInterior = 0x05, kIndexLeaf = 0x0a,
                        kTableLeaf = 0x0d };

  // Reads page `number` of `file`; false when it lies outside the file, cannot be read, is no
  // B-tree page or its cell pointers do not fit in it.
  bool read(platform::ReadFile& file, const PageGeometry& geometry, uint32_t number);
  // The same for page `number` already in `bytes`, which the caller keeps while this page is used.
  bool parse(const PageGeometry& geometry, uint32_t number, const uint8_t* bytes);

  uint32_t number() const { return number_; }
  Type type() const { return static_cast<Type>(bytes_[header_]); }
  bool interior() const { return type() == kIndexInterior || type() == kTableInterior; }
  bool index_tree() const { return type() == kIndexInterior || type() == kIndexLeaf; }
  unsigned cells() const { return cells_; }
  // Child `i` of an interior page: the left child of cell `i`, or the right-most pointer for
  // `i == cells()`; 0 when the cell does not lie inside the page.
  uint32_t child(unsigned i) const;
  // The key of cell `i`; false when unreadable as its page's kind of cell. An index key spilling
  // onto overflow pages is gathered through `file` into `*spill`, where its bytes then lie.
  bool key(unsigned i, platform::ReadFile& file, KeyView* out, std::string* spill) const;
  // The rowid of cell `i` of a table leaf; false when the cell cannot be read as one.
  bool rowid(unsigned i, int64_t* out) const;

 private:
  // Offset of cell `i`, or 0 when it does not lie inside the page.
  unsigned cell_at(unsigned i) const;
  bool any_key(unsigned at, platform::ReadFile& file, KeyView* out, std::string* spill) const;
  bool index_key(const uint8_t* payload_size_at, platform::ReadFile& file, KeyView* out,
                 std::string* spill) const;
  // The payload's first `want` bytes to `*out`: the `local_size` bytes at `local`, then those of
  // the overflow chain whose first page number follows them.
  bool gather_payload(const uint8_t* local, uint64_t local_size, uint64_t want,
                      platform::ReadFile& file, std::string* out) const;

  const PageGeometry* geometry_ = nullptr;
  std::vector<uint8_t> own_;  // the page, where read() read it
  const uint8_t* bytes_ = nullptr;
  uint32_t number_ = 0;
  unsigned header_ = 0;    // 100 on page 1
  unsigned pointers_ = 0;  // where the cell pointers begin
  unsigned content_ = 0;   // where they end: no cell lies before
  unsigned cells_ = 0;
};

// The checks read every cell of every leaf: the common cells are read here, inline.

// SQLite's variable-length integer at `p`, not reading past `end`; 0 bytes when cut short.
inline size_t read_varint(const uint8_t* p, const uint8_t* end, uint64_t* v) {
  if (p < end && p[0] < 0x80) {
    *v = p[0];
    return 1;
  }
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

inline int compare_keys(const KeyView& a, const KeyView& b) {
  if (a.kind == KeyView::kText && b.kind == KeyView::kText) {
    int c = a.bytes.compare(b.bytes);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.kind == KeyView::kNumber && b.kind == KeyView::kNumber && !a.is_real && !b.is_real) {
    return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  }
  return compare_any_keys(a, b);
}

inline unsigned BtreePage::cell_at(unsigned i) const {
  if (i >= cells_) return 0;
  const uint8_t* p = bytes_ + pointers_ + 2 * i;
  unsigned at = (unsigned(p[0]) << 8) | p[1];
  return at >= content_ && at < geometry_->usable ? at : 0;
}

inline bool BtreePage::rowid(unsigned i, int64_t* out) const {
  unsigned at = cell_at(i);
  if (!at || type() != kTableLeaf) return false;
  const uint8_t* p = bytes_ + at;
  const uint8_t* end = bytes_ + geometry_->usable;
  uint64_t v;  // the payload's size, then the rowid
  size_t n = read_varint(p, end, &v);
  if (!n || !read_varint(p + n, end, &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

inline bool BtreePage::key(unsigned i, platform::ReadFile& file, KeyView* out,
                           std::string* spill) const {
  if (type() == kTableLeaf) {
    *out = KeyView{};
    return rowid(i, &out->integer);
  }
  unsigned at = cell_at(i);
  if (!at) return false;
  const uint8_t* p = bytes_ + at;
  if (type() != kIndexLeaf) return any_key(at, file, out, spill);
  if (at + 5 <= geometry_->usable) {
    // Fast path: a payload size of up to two bytes staying on the page, a one-byte header size, and
    // a first column of a one-byte integer serial type or a text or blob of up to a two-byte one.
    unsigned payload = p[0], n = 1;
    if (payload >= 0x80) {
      if (p[1] >= 0x80) return index_key(p, file, out, spill);
      payload = ((payload & 0x7f) << 7) | p[1];
      n = 2;
    }
    const uint8_t* record = p + n;
    unsigned header_size = record[0], serial = record[1], serial_bytes = 1;
    if (serial >= 0x80) {
      if (record[2] >= 0x80) return index_key(p, file, out, spill);
      serial = ((serial & 0x7f) << 7) | record[2];
      serial_bytes = 2;
    }
    if (payload <= geometry_->max_local && at + n + payload <= geometry_->usable &&
        header_size < 0x80 && header_size > serial_bytes) {
      const uint8_t* value = record + header_size;
      if (serial >= 12) {
        unsigned length = (serial - 12) / 2;
        if (header_size + length <= payload) {
          *out = KeyView{};
          out->kind = serial & 1 ? KeyView::kText : KeyView::kBlob;
          out->bytes = std::string_view(reinterpret_cast<const char*>(value), length);
          return true;
        }
      } else if ((serial >= 1 && serial <= 6) || serial == 8 || serial == 9) {
        static constexpr uint8_t kIntBytes[] = {0, 1, 2, 3, 4, 6, 8, 0, 0, 0};
        unsigned length = kIntBytes[serial];
        if (header_size + length <= payload) {
          uint64_t bits = 0;
          for (unsigned b = 0; b < length; ++b) bits = (bits << 8) | value[b];
          *out = KeyView{};
          if (serial >= 8) {
            out->integer = static_cast<int64_t>(serial) - 8;
          } else {
            unsigned shift = 64 - 8 * length;  // sign-extend
            out->integer = static_cast<int64_t>(bits << shift) >> shift;
          }
          return true;
        }
      }
    }
  }
  return index_key(p, file, out, spill);
}

}  // namespace quorvane
