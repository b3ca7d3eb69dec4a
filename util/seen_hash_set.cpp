// Packed hash tables, the arena behind the exact fallback, and the dispatch between them.
#include "util/seen_hash_set.h"

#include "platform/memory.h"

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
// 32 digits at once instead of digit by digit.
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

}  // namespace

namespace detail {

SegmentSource::~SegmentSource() {
  for (uint8_t* c : chunks_) platform::unmap(c, kChunkBytes);
}

uint8_t* SegmentSource::take(size_t bytes) {
  uint8_t* p;
  {
    MutexLock lock(mu_);
    if (used_ + bytes > kChunkBytes) {
      // In one huge page where the kernel can give it: filling the set then costs one page
      // fault per chunk instead of 512.
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(static_cast<uint8_t*>(platform::map_zeroed(kChunkBytes)));
      used_ = 0;
    }
    p = chunks_.back() + used_;
    used_ += bytes;
  }
  platform::populate_for_write(p, bytes);  // the segment is this caller's alone
  return p;
}

size_t SegmentSource::mapped_bytes() const {
  MutexLock lock(mu_);
  return chunks_.size() * kChunkBytes;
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
size_t PackedTable<N>::memory_bytes() const {
  return segment_size_.size() * kSegmentBytes + dir_.capacity() * sizeof(Entry) +
         segment_size_.capacity() * sizeof(uint32_t);
}

template <size_t N>
void PackedTable<N>::note_memory() {
  peak_bytes_ = std::max(peak_bytes_, memory_bytes());
}

template <size_t N>
uint8_t* PackedTable<N>::new_segment() {
  segment_size_.reserve(segment_size_.size() + 1);
  uint8_t* segment = segments_->take(kSegmentBytes);
  segment_size_.push_back(0);
  return segment;
}

template <size_t N>
uint8_t* PackedTable<N>::find(const Entry& e, const uint8_t* key, uint64_t hash) {
  size_t bucket = first_bucket(e, hash);
  size_t next = second_bucket(hash);
  for (;;) {
    uint8_t* line = e.slots + bucket * kLine;
    for (size_t j = 0; j < kPerBucket; ++j) {
      uint8_t* s = line + j * N;
      if (std::memcmp(s, key, N) == 0 || is_zero<N>(s)) return s;
    }
    bucket = next;
    next = (next + 1) & (kSegmentBuckets - 1);
  }
}

template <size_t N>
void PackedTable<N>::place(const uint8_t* key, uint64_t hash) {
  const Entry& e = dir_[dir_index(hash)];
  std::memcpy(find(e, key, hash), key, N);
  ++segment_size_[e.segment];
}

// Splits the segment of directory entry `index` by the next bit of the mix: the keys whose bit
// is 1 move to a new segment.
template <size_t N>
void PackedTable<N>::split(size_t index) {
  if (dir_[index].depth == depth_) {
    // Every entry in two: the directory stands for one more bit.
    std::vector<Entry> doubled(2 * dir_.size());
    for (size_t i = 0; i < dir_.size(); ++i) doubled[2 * i] = doubled[2 * i + 1] = dir_[i];
    peak_bytes_ = std::max(peak_bytes_, memory_bytes() + doubled.capacity() * sizeof(Entry));
    dir_.swap(doubled);
    ++depth_;
    index *= 2;
  }
  Entry old = dir_[index];
  uint8_t* fresh = new_segment();
  uint32_t fresh_id = static_cast<uint32_t>(segment_size_.size() - 1);
  // The entries of the old segment form a run of 2^(depth_ - old.depth); its upper half goes
  // to the new segment.
  size_t run = size_t(1) << (depth_ - old.depth);
  size_t first = index & ~(run - 1);
  for (size_t i = first; i < first + run; ++i) {
    dir_[i].depth = old.depth + 1;
    if (i >= first + run / 2) {
      dir_[i].slots = fresh;
      dir_[i].segment = fresh_id;
    }
  }
  std::unique_ptr<uint8_t[]> keys(new uint8_t[kSegmentBytes]);
  peak_bytes_ = std::max(peak_bytes_, memory_bytes() + kSegmentBytes);
  std::memcpy(keys.get(), old.slots, kSegmentBytes);
  std::memset(old.slots, 0, kSegmentBytes);
  segment_size_[old.segment] = 0;
  Key key;
  for (size_t b = 0; b < kSegmentBuckets; ++b) {
    for (size_t j = 0; j < kPerBucket; ++j) {
      const uint8_t* s = keys.get() + b * kLine + j * N;
      if (is_zero<N>(s)) continue;
      std::memcpy(key.data(), s, N);
      place(s, hash(key));
    }
  }
  note_memory();
}

template <size_t N>
bool PackedTable<N>::insert(const Key& key, uint64_t hash) {
  if (is_zero<N>(key.data())) {
    bool added = !has_zero_;
    has_zero_ = true;
    return added;
  }
  if (dir_.empty()) {
    dir_.push_back(Entry{new_segment(), 0, 0});
    note_memory();
  }
  size_t index = dir_index(hash);
  if (segment_size_[dir_[index].segment] >= kSegmentLimit) {
    split(index);
    index = dir_index(hash);
  }
  const Entry& e = dir_[index];
  uint8_t* s = find(e, key.data(), hash);
  if (!is_zero<N>(s)) return false;
  std::memcpy(s, key.data(), N);
  ++size_;
  ++segment_size_[e.segment];
  return true;
}

template <size_t N>
bool PackedTable<N>::contains(const Key& key, uint64_t hash) const {
  if (is_zero<N>(key.data())) return has_zero_;
  if (dir_.empty()) return false;
  return !is_zero<N>(find(dir_[dir_index(hash)], key.data(), hash));
}

template class PackedTable<16>;
template class PackedTable<20>;

}  // namespace detail

SeenHashSet::SeenHashSet()
    : SeenHashSet(std::random_device{}() | (uint64_t(std::random_device{}()) << 32),
                  std::make_shared<detail::SegmentSource>()) {}

void SeenHashSet::prepare(std::string_view hash, Prepared* p) const {
  if (pack<16>(hash, p->key.data())) {
    p->kind = Prepared::Kind::kMd5;
    detail::PackedTable<16>::Key k;
    std::memcpy(k.data(), p->key.data(), 16);
    p->hash = md5_.hash(k);
  } else if (pack<20>(hash, p->key.data())) {
    p->kind = Prepared::Kind::kSha1;
    p->hash = sha1_.hash(p->key);
  } else {
    p->kind = Prepared::Kind::kOther;
    p->hash = fmix64(std::hash<std::string_view>{}(hash) ^ seed_);  // for part_of() only
  }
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
  // A node table holds a bucket pointer per bucket and, per key, a node with its view, the next
  // node's pointer and the key's hash.
  size_t other = other_.bucket_count() * sizeof(void*) +
                 other_.size() * (sizeof(std::string_view) + 2 * sizeof(void*));
  return md5_.memory_bytes() + sha1_.memory_bytes() + other +
         block_bytes_ + blocks_.capacity() * sizeof(blocks_[0]);
}

}  // namespace quorvane
