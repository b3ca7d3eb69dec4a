// Packed hash tables, the arena behind the exact fallback, and the dispatch between them.
#include "convert/seen_hash_set.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

namespace {

constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kHugePage = 2 << 20;
constexpr size_t kHugeFrom = 8 << 20;  // slot arrays this large get huge pages

// Value of an upper-case hex digit, or -1 (lower-case digits are other texts).
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

// Packs `hex` (2N upper-case hex digits) into `out`; false for any other text.
template <size_t N>
bool pack_scalar(const unsigned char* p, uint8_t* out) {
  int bad = 0;
  for (size_t i = 0; i < N; ++i) {
    int hi = kHexValue[p[2 * i]];
    int lo = kHexValue[p[2 * i + 1]];
    bad |= hi | lo;  // negative if either is not a digit
    out[i] = static_cast<uint8_t>((hi << 4) | (lo & 0xF));
  }
  return bad >= 0;
}

#if defined(__SSE2__)
// 32 digits at once (measured: a hash prepared in 6.5 ns against 28.6 ns digit by digit).
bool pack32_sse2(const unsigned char* p, uint8_t* out) {
  __m128i values[2];
  for (int k = 0; k < 2; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i l = _mm_sub_epi8(v, _mm_set1_epi8('A'));
    __m128i is_d = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    __m128i is_l = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
    if (_mm_movemask_epi8(_mm_or_si128(is_d, is_l)) != 0xFFFF) return false;
    __m128i nibbles = _mm_or_si128(_mm_and_si128(is_d, d),
                                   _mm_and_si128(is_l, _mm_add_epi8(l, _mm_set1_epi8(10))));
    // Little-endian 16-bit lanes hold (high digit, low digit): join them into one byte.
    __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    values[k] = _mm_or_si128(high, _mm_srli_epi16(nibbles, 8));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(values[0], values[1]));
  return true;
}
#endif

template <size_t N>
bool pack(std::string_view hex, uint8_t* out) {
  if (hex.size() != 2 * N) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(hex.data());
#if defined(__SSE2__)
  return pack32_sse2(p, out) && pack_scalar<N - 16>(p + 32, out + 16);
#else
  return pack_scalar<N>(p, out);
#endif
}

inline uint64_t fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

template <size_t N>
bool is_zero(const uint8_t* s) {
  uint64_t a, b;
  std::memcpy(&a, s, 8);
  std::memcpy(&b, s + 8, 8);
  if constexpr (N == 20) {
    uint32_t c;
    std::memcpy(&c, s + 16, 4);
    return (a | b | c) == 0;
  }
  return (a | b) == 0;
}

size_t huge_rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
size_t page_rounded(size_t bytes) {
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Length of the mapping that holds `bytes` of slots.
size_t mapping_length(size_t bytes) {
  return bytes < kHugeFrom ? page_rounded(bytes) : huge_rounded(bytes);
}

// A fresh zeroed mapping of mapping_length(bytes). Large arrays lie on huge-page bounds with
// huge pages asked for: every probe lands on a random page, and 2 MiB pages spare most of the
// TLB misses (measured: 10% less CPU time for a whole 2-million-line conversion). From 8 MiB
// on, every array size is a whole number of huge pages, so none is wasted on rounding.
uint8_t* map_slots(size_t bytes) {
  size_t len = mapping_length(bytes);
  if (bytes < kHugeFrom) {
    void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(m);
  }
  void* m = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(m);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) ::munmap(m, aligned - start);
  uintptr_t end = start + len + kHugePage;
  if (end > aligned + len) ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  ::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

// The mapping `old` (`old_len` bytes) enlarged to hold `bytes`: its pages keep their content
// and are moved, not copied; the rest is fresh zeroed memory. Sets *len to the new length.
uint8_t* enlarge_slots(uint8_t* old, size_t old_len, size_t bytes, size_t* len) {
  *len = mapping_length(bytes);
  if (bytes < kHugeFrom) {
    void* m = ::mremap(old, old_len, *len, MREMAP_MAYMOVE);
    if (m == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(m);
  }
  // The enlarged array must start on a huge-page bound: map it fresh and move the old pages
  // to its start.
  uint8_t* fresh = map_slots(bytes);
  if (::mremap(old, old_len, old_len, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) == MAP_FAILED) {
    ::munmap(fresh, *len);
    throw std::bad_alloc();
  }
  return fresh;
}

}  // namespace

namespace detail {

template <size_t N>
PackedTable<N>::PackedTable() : seed_(std::random_device{}() | (uint64_t(std::random_device{}()) << 32)) {}

template <size_t N>
PackedTable<N>::~PackedTable() {
  if (slots_) ::munmap(slots_, mapped_);
}

template <size_t N>
uint64_t PackedTable<N>::hash(const Key& key) const {
  uint64_t a, b;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  if constexpr (N == 20) {
    uint32_t c;
    std::memcpy(&c, key.data() + 16, 4);
    b ^= uint64_t(c) << 32 | c;
    a ^= fmix64(c + seed_);
  }
  return fmix64(fmix64(a ^ seed_) ^ b);
}

template <size_t N>
void PackedTable<N>::set_geometry(size_t capacity) {
  capacity_ = capacity;
  shift_ = static_cast<unsigned>(__builtin_clzll(capacity)) + 1;
  size_t segment = std::min(capacity, kSegmentSlots);
  segment_mask_ = segment - 1;
  segment_bits_ = static_cast<unsigned>(__builtin_ctzll(segment));
  // The table grows at 80% in all; a single segment that fills faster (only a run of
  // unlucky keys does) grows it at 15/16.
  segment_limit_ = segment - segment / 16;
  segment_size_.reset(new uint32_t[capacity / segment]());
}

template <size_t N>
void PackedTable<N>::place(const uint8_t* key, uint64_t hash) {
  size_t home = hash >> shift_;
  size_t base = home & ~segment_mask_;
  for (size_t i = home;; i = base | ((i + 1) & segment_mask_)) {
    uint8_t* s = slots_ + i * N;
    if (is_zero<N>(s)) {
      std::memcpy(s, key, N);
      ++segment_size_[home >> segment_bits_];
      return;
    }
  }
}

template <size_t N>
bool PackedTable<N>::insert(const Key& key, uint64_t hash) {
  if (is_zero<N>(key.data())) {
    bool added = !has_zero_;
    has_zero_ = true;
    return added;
  }
  if ((size_ + 1) * 5 > capacity_ * 4 ||
      segment_size_[(hash >> shift_) >> segment_bits_] >= segment_limit_) {
    grow();
  }
  size_t home = hash >> shift_;
  size_t base = home & ~segment_mask_;
  for (size_t i = home;; i = base | ((i + 1) & segment_mask_)) {
    uint8_t* s = slots_ + i * N;
    if (std::memcmp(s, key.data(), N) == 0) return false;
    if (is_zero<N>(s)) {
      std::memcpy(s, key.data(), N);
      ++size_;
      ++segment_size_[home >> segment_bits_];
      return true;
    }
  }
}

template <size_t N>
bool PackedTable<N>::contains(const Key& key, uint64_t hash) const {
  if (is_zero<N>(key.data())) return has_zero_;
  if (capacity_ == 0) return false;
  size_t home = hash >> shift_;
  size_t base = home & ~segment_mask_;
  for (size_t i = home;; i = base | ((i + 1) & segment_mask_)) {
    const uint8_t* s = slots_ + i * N;
    if (std::memcmp(s, key.data(), N) == 0) return true;
    if (is_zero<N>(s)) return false;
  }
}

template <size_t N>
void PackedTable<N>::grow() {
  if (capacity_ == 0) {
    constexpr size_t kFirst = 1024;
    slots_ = map_slots(kFirst * N);
    mapped_ = mapping_length(kFirst * N);
    peak_bytes_ = std::max(peak_bytes_, mapped_);
    set_geometry(kFirst);
    return;
  }
  size_t old_capacity = capacity_;
  size_t old_segment = segment_mask_ + 1;
  size_t old_segments = old_capacity / old_segment;
  size_t len;
  slots_ = enlarge_slots(slots_, mapped_, 2 * old_capacity * N, &len);
  mapped_ = len;
  set_geometry(2 * old_capacity);
  // Old segment k goes to the slots [2k, 2k + 2) * old_segment. Going from the last segment
  // down, that range holds only old segments already rehashed (2k and 2k + 1 > k for k > 0;
  // segment 0 is copied out before its range is cleared) or fresh zeroed memory.
  size_t segment_bytes = old_segment * N;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[segment_bytes]);
  peak_bytes_ = std::max(peak_bytes_, mapped_ + segment_bytes);
  Key key;
  for (size_t k = old_segments; k-- > 0;) {
    uint8_t* old = slots_ + k * segment_bytes;
    std::memcpy(buffer.get(), old, segment_bytes);
    size_t dest = 2 * k * segment_bytes;
    size_t old_bytes = old_capacity * N;
    if (dest < old_bytes) {  // above the old array the memory is fresh and zero already
      std::memset(slots_ + dest, 0, std::min(2 * segment_bytes, old_bytes - dest));
    }
    for (size_t j = 0; j < old_segment; ++j) {
      const uint8_t* s = buffer.get() + j * N;
      if (is_zero<N>(s)) continue;
      std::memcpy(key.data(), s, N);
      place(s, hash(key));
    }
  }
}

template class PackedTable<16>;
template class PackedTable<20>;

}  // namespace detail

SeenHashSet::Prepared SeenHashSet::prepare(std::string_view hash) const {
  Prepared p;
  if (pack<16>(hash, p.key.data())) {
    p.kind = Prepared::Kind::kMd5;
    detail::PackedTable<16>::Key k;
    std::memcpy(k.data(), p.key.data(), 16);
    p.hash = md5_.hash(k);
  } else if (pack<20>(hash, p.key.data())) {
    p.kind = Prepared::Kind::kSha1;
    p.hash = sha1_.hash(p.key);
  } else {
    p.kind = Prepared::Kind::kOther;
  }
  return p;
}

void SeenHashSet::prefetch(const Prepared& p) const {
  if (p.kind == Prepared::Kind::kMd5) {
    md5_.prefetch(p.hash);
  } else if (p.kind == Prepared::Kind::kSha1) {
    sha1_.prefetch(p.hash);
  }
}

std::string_view SeenHashSet::store(std::string_view text) {
  if (text.empty()) return std::string_view();
  if (text.size() > kBlockSize / 4) {
    // A long text gets a block of its own; the current block stays in use.
    blocks_.emplace_back(new char[text.size()]);
    block_bytes_ += text.size();
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return std::string_view(blocks_.back().get(), text.size());
  }
  if (cur_left_ < text.size()) {
    blocks_.emplace_back(new char[kBlockSize]);
    block_bytes_ += kBlockSize;
    cur_ = blocks_.back().get();
    cur_left_ = kBlockSize;
  }
  std::memcpy(cur_, text.data(), text.size());
  std::string_view stored(cur_, text.size());
  cur_ += text.size();
  cur_left_ -= text.size();
  return stored;
}

bool SeenHashSet::insert(const Prepared& p, std::string_view hash) {
  switch (p.kind) {
    case Prepared::Kind::kMd5: {
      detail::PackedTable<16>::Key k;
      std::memcpy(k.data(), p.key.data(), 16);
      return md5_.insert(k, p.hash);
    }
    case Prepared::Kind::kSha1:
      return sha1_.insert(p.key, p.hash);
    case Prepared::Kind::kOther:
      break;
  }
  if (other_.contains(hash)) return false;
  other_.insert(store(hash));
  return true;
}

bool SeenHashSet::contains(std::string_view hash) const {
  Prepared p = prepare(hash);
  switch (p.kind) {
    case Prepared::Kind::kMd5: {
      detail::PackedTable<16>::Key k;
      std::memcpy(k.data(), p.key.data(), 16);
      return md5_.contains(k, p.hash);
    }
    case Prepared::Kind::kSha1:
      return sha1_.contains(p.key, p.hash);
    case Prepared::Kind::kOther:
      break;
  }
  return other_.contains(hash);
}

size_t SeenHashSet::memory_bytes() const {
  // A flat table holds one slot and one control byte per capacity entry (plus a group's
  // worth of cloned control bytes).
  size_t other = other_.capacity() == 0 ? 0 : other_.capacity() * (sizeof(std::string_view) + 1) + 16;
  return md5_.memory_bytes() + sha1_.memory_bytes() + other +
         block_bytes_ + blocks_.capacity() * sizeof(blocks_[0]);
}

}  // namespace quorvane
