// B-tree pages and keys, every offset checked against the page: the bytes may be damaged.
#include "db/split/btree_page.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace quorvane {

namespace {

// Decodes SQLite B-tree pages straight from file bytes into keys that can be compared.
// read_page_geometry comes first, as its sizes and page count bound the later checks;
// BtreePage::read or parse then sets the page's layout, on which the cell methods rely. any_key
// skips what precedes the key in a cell and hands index cells to index_key, which decodes the
// first column and follows the overflow chain through gather_payload when the value leaves the
// page. Damaged input yields false or a zero child, not an exception.
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Loops because one read may return fewer bytes than asked; an interrupted read is retried, and
// reaching the end of the file early is a failure.
bool read_fully(platform::ReadFile& file, uint8_t* buf, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    int64_t r = file.read_at(buf + got, n - got, at + got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool read_page_geometry(platform::ReadFile& file, PageGeometry* out) {
  uint8_t head[100];
  platform::FileInfo info;
  if (!file.info(&info) || !read_fully(file, head, sizeof head, 0)) return false;
  // 65536 does not fit in the two-byte field, so the format stores it as 1.
  uint32_t size = be16(head + 16) == 1 ? 65536 : be16(head + 16);
  // The size must be a power of two from 512 up, and at least 480 bytes must stay usable after the
  // reserved ones. That also keeps the subtractions below from wrapping.
  if (size < 512 || (size & (size - 1)) || head[20] > size - 480) return false;
  // SQLite reads the encoding from the field's last byte alone; 0 means UTF-8.
  uint32_t encoding = head[59] & 3;
  out->page_size = size;
  out->usable = size - head[20];
  out->page_count = info.size / size;
  out->text_encoding = encoding ? static_cast<int>(encoding) : 1;
  // For 4096 usable bytes these give 1002 and 489.
  out->max_local = (out->usable - 12) * 64 / 255 - 23;
  out->min_local = (out->usable - 12) * 32 / 255 - 23;
  return true;
}

// `first` must be at least 1, since page 1 lies at offset 0 and a zero would wrap.
bool read_pages(platform::ReadFile& file, const PageGeometry& geometry, uint32_t first,
                size_t count, uint8_t* out) {
  return read_fully(file, out, count * geometry.page_size,
                    static_cast<uint64_t>(first - 1) * geometry.page_size);
}

int compare_any_keys(const KeyView& a, const KeyView& b) {
  // Relies on the order of the Kind enumerators: null, number, text, blob.
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  switch (a.kind) {
    case KeyView::kNull:
      return 0;
    case KeyView::kNumber:
      // Only a mixed pair is widened: through double, 9007199254740993 would equal
      // 9007199254740992.0.
      if (!a.is_real && !b.is_real) return three_way(a.integer, b.integer);
      if (a.is_real && b.is_real) return three_way(a.real, b.real);
      // long double holds every 64-bit integer exactly on the targets built here.
      return three_way(a.is_real ? static_cast<long double>(a.real) : a.integer,
                       b.is_real ? static_cast<long double>(b.real) : b.integer);
    case KeyView::kText:
    case KeyView::kBlob:
      break;
  }
  // When the shared prefix is equal the shorter key sorts first, so "ab" comes before "abc".
  size_t n = std::min(a.bytes.size(), b.bytes.size());
  int c = n ? std::memcmp(a.bytes.data(), b.bytes.data(), n) : 0;
  return c ? (c < 0 ? -1 : 1) : three_way(a.bytes.size(), b.bytes.size());
}

// The page then points into own_, so a later read() overwrites the bytes that earlier key views
// refer to.
bool BtreePage::read(platform::ReadFile& file, const PageGeometry& geometry, uint32_t number) {
  if (number == 0 || number > geometry.page_count) return false;
  own_.resize(geometry.page_size);
  if (!read_pages(file, geometry, number, 1, own_.data())) return false;
  return parse(geometry, number, own_.data());
}

// Keeps pointers to both `geometry` and `bytes`, so both must outlive the use of this page.
bool BtreePage::parse(const PageGeometry& geometry, uint32_t number, const uint8_t* bytes) {
  geometry_ = &geometry;
  number_ = number;
  bytes_ = bytes;
  // Page 1 starts with the 100-byte database header. This must be set before type() is called,
  // which reads the byte at header_.
  header_ = number == 1 ? 100 : 0;
  Type t = type();
  if (t != kIndexInterior && t != kTableInterior && t != kIndexLeaf && t != kTableLeaf) {
    return false;
  }
  cells_ = be16(bytes_ + header_ + 3);
  // Interior headers have four more bytes, for the right-most child. A leaf on page 1 with 3 cells
  // has its pointers at 108 and content_ at 114.
  pointers_ = header_ + (interior() ? 12 : 8);
  content_ = pointers_ + 2 * cells_;
  return content_ <= geometry.usable;
}

uint32_t BtreePage::child(unsigned i) const {
  if (!interior()) return 0;
  if (i == cells_) return be32(bytes_ + header_ + 8);
  unsigned at = cell_at(i);
  if (!at || at + 4 > geometry_->usable) return 0;
  return be32(bytes_ + at);
}

bool BtreePage::any_key(unsigned at, platform::ReadFile& file, KeyView* out,
                        std::string* spill) const {
  const uint8_t* end = bytes_ + geometry_->usable;
  const uint8_t* p = bytes_ + at;
  if (interior()) {
    if (at + 4 >= geometry_->usable) return false;
    p += 4;  // the left child
  }
  if (index_tree()) return index_key(p, file, out, spill);
  uint64_t v;
  if (type() == kTableLeaf) {  // the payload's size comes first
    size_t n = read_varint(p, end, &v);
    if (!n) return false;
    p += n;
  }
  if (!read_varint(p, end, &v)) return false;
  *out = KeyView{KeyView::kNumber, static_cast<int64_t>(v), 0, false, {}};
  return true;
}

// Needs the four bytes after the local part to lie on the page, which index_key has checked. It
// replaces what `out` held, so views into it become invalid.
bool BtreePage::gather_payload(const uint8_t* local, uint64_t local_size, uint64_t want,
                               platform::ReadFile& file, std::string* out) const {
  out->assign(reinterpret_cast<const char*>(local), local_size);
  uint32_t next = be32(local + local_size);
  std::vector<uint8_t> page(geometry_->page_size);
  // A chain longer than the file's page count must contain a loop, so the hop limit ends it.
  for (uint64_t hops = 0; out->size() < want; ++hops) {
    if (next == 0 || next > geometry_->page_count || hops >= geometry_->page_count ||
        !read_pages(file, *geometry_, next, 1, page.data())) {
      return false;
    }
    // Each overflow page starts with the next page's number, leaving usable - 4 bytes for payload.
    size_t take = std::min<uint64_t>(want - out->size(), geometry_->usable - 4);
    out->append(reinterpret_cast<const char*>(page.data() + 4), take);
    next = be32(page.data());
  }
  return true;
}

bool BtreePage::index_key(const uint8_t* payload_size_at, platform::ReadFile& file, KeyView* out,
                          std::string* spill) const {
  const uint8_t* end = bytes_ + geometry_->usable;
  uint64_t payload;
  size_t n = read_varint(payload_size_at, end, &payload);
  if (!n) return false;
  const uint8_t* local = payload_size_at + n;
  // How much of the payload lies on this page; the rest follows on overflow pages.
  uint64_t local_size = payload;
  // With 4096 usable bytes, a payload of 5000 gives k = 489 + 4511 % 4092 = 908, which fits under
  // 1002 and stays local. A payload of 2000 gives k = 2000, too much, so only 489 bytes stay.
  if (payload > geometry_->max_local) {
    const uint64_t m = geometry_->min_local;
    uint64_t k = m + (payload - m) % (geometry_->usable - 4);
    local_size = k <= geometry_->max_local ? k : m;
  }
  // The local part must end within the page, and a spilling one also needs room for the overflow
  // page number.
  if (local_size > static_cast<uint64_t>(end - local) ||
      (local_size < payload && local_size + 4 > static_cast<uint64_t>(end - local))) {
    return false;
  }
  // The record: header size, first serial type, then the values; where the first value reaches
  // past the page, the payload's first bytes are gathered from the overflow chain.
  const uint8_t* r = local;
  const uint8_t* r_end = local + local_size;
  // Moves r and r_end to the spill buffer when the wanted bytes pass the local part, so pointers
  // derived from r must be taken after the last call.
  auto gather = [&](uint64_t want) {
    if (std::min(want, payload) <= local_size) return true;
    if (!gather_payload(local, local_size, std::min(want, payload), file, spill)) return false;
    r = reinterpret_cast<const uint8_t*>(spill->data());
    r_end = r + spill->size();
    return true;
  };
  // Two varints of at most 9 bytes each.
  if (local_size < payload && !gather(18)) return false;
  uint64_t header_size, serial;
  size_t h = read_varint(r, r_end, &header_size);
  size_t t = h ? read_varint(r + h, r_end, &serial) : 0;
  if (!t || h + t > header_size || header_size > payload) return false;
  static constexpr uint8_t kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
  // From 12 on, even types are blobs and odd ones texts: 23 is a text of (23 - 12) / 2 = 5 bytes.
  // Types 8 and 9 stand for the integers 0 and 1 and store no bytes.
  uint64_t length = serial >= 12 ? (serial - 12) / 2 : serial <= 6 ? kIntBytes[serial]
                                                     : serial == 7 ? 8 : 0;
  // The header was found no larger than the payload, so the subtraction cannot wrap, and
  // header_size + length stays within the payload below.
  if (serial == 10 || serial == 11 || length > payload - header_size) return false;
  if (local_size < payload && !gather(header_size + length)) return false;
  if (header_size + length > static_cast<uint64_t>(r_end - r)) return false;
  const uint8_t* value = r + header_size;
  *out = KeyView{};
  if (serial == 0) {
    out->kind = KeyView::kNull;
  } else if (serial >= 12) {
    out->kind = serial % 2 ? KeyView::kText : KeyView::kBlob;
    out->bytes = std::string_view(reinterpret_cast<const char*>(value), length);
  } else {
    out->kind = KeyView::kNumber;
    if (serial == 8 || serial == 9) {
      out->integer = static_cast<int64_t>(serial) - 8;
      return true;
    }
    uint64_t bits = 0;
    for (uint64_t i = 0; i < length; ++i) bits = (bits << 8) | value[i];
    if (serial == 7) {
      std::memcpy(&out->real, &bits, sizeof bits);
      out->is_real = true;
      // three_way would also call a NaN equal to any number, which would break the key order.
      if (std::isnan(out->real)) return false;  // SQLite stores no NaN
    } else {
      // The length is 1 to 8 here, so the shift is at most 56. A single byte 0xff moves to the top
      // and comes back as -1.
      unsigned shift = 64 - 8 * static_cast<unsigned>(length);  // sign-extend
      out->integer = static_cast<int64_t>(bits << shift) >> shift;
    }
  }
  return true;
}

}  // namespace quorvane
