// Packed hash tables, the arena behind the exact fallback, and the dispatch between them.
#include "util/seen_hash_set.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <unordered_set>
#include <utility>

#include "platform/memory.h"
#include "report/mutex.h"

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

// Where all shards' tables take groups, from any thread: segments of one huge page where the
// system gives them (resident whole once touched), shared to leave one part-used, not one each.
class SeenHashSet::Segments {
 public:
  static constexpr size_t kSegmentBytes = 2 << 20;

  Segments() = default;
  ~Segments() {
    for (uint8_t* s : segments_) platform::unmap(s, kSegmentBytes);
  }
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  // `bytes` (a divisor of kSegmentBytes) zeroed, faulted in, kept till ~Segments; or bad_alloc.
  uint8_t* take(size_t bytes) ABSL_LOCKS_EXCLUDED(mu_) {
    uint8_t* p;
    {
      MutexLock lock(mu_);
      if (used_ + bytes > kSegmentBytes) {
        // One huge page where the kernel can: a page fault per segment, not per small page.
        segments_.reserve(segments_.size() + 1);
        segments_.push_back(static_cast<uint8_t*>(platform::map_zeroed(kSegmentBytes)));
        used_ = 0;
      }
      p = segments_.back() + used_;
      used_ += bytes;
    }
    platform::populate_for_write(p, bytes);  // the group is this caller's alone
    return p;
  }

  size_t mapped_bytes() const ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    return segments_.size() * kSegmentBytes;
  }

 private:
  mutable Mutex mu_;
  std::vector<uint8_t*> segments_ ABSL_GUARDED_BY(mu_);
  size_t used_ ABSL_GUARDED_BY(mu_) = kSegmentBytes;  // bytes taken of the last segment
};

namespace {

// The seeded mix of an N-byte packed key: the tables pick buckets by it, shard_index() a shard.
template <size_t N>
uint64_t mix(const uint8_t* key, uint64_t seed) {
  uint64_t a, b;
  std::memcpy(&a, key, 8);
  std::memcpy(&b, key + 8, 8);
  if constexpr (N == 20) {
    uint32_t c;
    std::memcpy(&c, key + 16, 4);
    b ^= uint64_t(c) << 32 | c;
    a ^= fmix64(c + seed);
  }
  return fmix64(fmix64(a ^ seed) ^ b);
}

// Open addressing for N-byte digests, for this one hot path: no control bytes, prefetch ahead.
// Buckets are one cache line (four MD5s or three SHA-1s); a key takes the first free slot of its
// first bucket, else of its second or those after it, both from other bits of its seeded mix, so
// a lookup reads one line or two prefetched ones. The all-zero key marks empty slots: it is kept
// as a flag. Buckets form groups found by a directory on the mix's leading bits (extendible
// hashing): a group four fifths full splits by the next bit, so growth rehashes one group at a
// time and never holds an old and a new slot array side by side.
template <size_t N>
class PackedTable {
 public:
  static constexpr size_t kLine = 64;
  static constexpr size_t kPerBucket = kLine / N;
  static constexpr unsigned kBucketBits = 10;
  static constexpr size_t kGroupBuckets = size_t(1) << kBucketBits;
  static constexpr size_t kGroupBytes = kGroupBuckets * kLine;
  static constexpr uint32_t kGroupLimit = kGroupBuckets * kPerBucket * 4 / 5;

  // The `hash` of every key given is mix<N>(key, seed).
  PackedTable(uint64_t seed, SeenHashSet::Segments* segments)
      : seed_(seed), segments_(segments) {}
  PackedTable(const PackedTable&) = delete;
  PackedTable& operator=(const PackedTable&) = delete;

  void prefetch(uint64_t hash) const {
    if (!dir_.empty()) {
      const Entry& e = dir_[dir_index(hash)];
      prefetch_line(e.slots + first_bucket(e, hash) * kLine);
      prefetch_line(e.slots + second_bucket(hash) * kLine);
    }
  }

  // True when `key` was added, false when it was there.
  bool insert(const uint8_t* key, uint64_t hash) {
    if (is_zero<N>(key)) return !std::exchange(has_zero_, true);
    if (dir_.empty()) dir_.push_back(Entry{new_group(), 0, 0});
    if (group_size_[dir_[dir_index(hash)].group] >= kGroupLimit) split(dir_index(hash));
    const Entry& e = dir_[dir_index(hash)];
    uint8_t* s = find(e, key, hash);
    if (!is_zero<N>(s)) return false;
    std::memcpy(s, key, N);
    ++size_;
    ++group_size_[e.group];
    return true;
  }

  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  // Bytes of the groups, which are never given back: also the most they held at once.
  size_t group_bytes() const { return group_size_.size() * kGroupBytes; }
  size_t memory_bytes() const {
    return group_bytes() + dir_.capacity() * sizeof(Entry) +
           group_size_.capacity() * sizeof(uint32_t);
  }

 private:
  // A directory entry: the group of this prefix's keys, and how many mix bits it stands for.
  struct Entry {
    uint8_t* slots;
    uint32_t group;
    uint32_t depth;
  };

  // Written out: GCC 12 drops a __builtin_prefetch of an address loaded at a computed index.
  static void prefetch_line(const uint8_t* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
  }
  size_t dir_index(uint64_t hash) const { return depth_ ? hash >> (64 - depth_) : 0; }
  // A key's two buckets in its group: the mix bits after the directory's, and its last bits.
  static size_t first_bucket(const Entry& e, uint64_t hash) {
    return (hash << e.depth) >> (64 - kBucketBits);
  }
  static size_t second_bucket(uint64_t hash) { return hash & (kGroupBuckets - 1); }

  // The slot of `key` in group `e`, else the first free one: first bucket, then second and on.
  static uint8_t* find(const Entry& e, const uint8_t* key, uint64_t hash) {
    size_t bucket = first_bucket(e, hash);
    size_t next = second_bucket(hash);
    for (;;) {
      uint8_t* line = e.slots + bucket * kLine;
      for (size_t j = 0; j < kPerBucket; ++j) {
        uint8_t* s = line + j * N;
        if (std::memcmp(s, key, N) == 0 || is_zero<N>(s)) return s;
      }
      bucket = next;
      next = (next + 1) & (kGroupBuckets - 1);
    }
  }

  uint8_t* new_group() {
    group_size_.reserve(group_size_.size() + 1);
    uint8_t* group = segments_->take(kGroupBytes);
    group_size_.push_back(0);
    return group;
  }

  // Splits the group of entry `index` by the next mix bit: keys whose bit is 1 move to a new one.
  void split(size_t index) {
    if (dir_[index].depth == depth_) {
      // Every entry in two: the directory stands for one more bit.
      std::vector<Entry> doubled(2 * dir_.size());
      for (size_t i = 0; i < dir_.size(); ++i) doubled[2 * i] = doubled[2 * i + 1] = dir_[i];
      dir_.swap(doubled);
      ++depth_;
      index *= 2;
    }
    Entry old = dir_[index];
    uint8_t* fresh = new_group();
    uint32_t fresh_id = static_cast<uint32_t>(group_size_.size() - 1);
    // The old group's entries are a run of 2^(depth_ - old.depth); its upper half gets the new one.
    size_t run = size_t(1) << (depth_ - old.depth);
    size_t first = index & ~(run - 1);
    for (size_t i = first; i < first + run; ++i) {
      dir_[i].depth = old.depth + 1;
      if (i >= first + run / 2) {
        dir_[i].slots = fresh;
        dir_[i].group = fresh_id;
      }
    }
    std::unique_ptr<uint8_t[]> keys(new uint8_t[kGroupBytes]);
    std::memcpy(keys.get(), old.slots, kGroupBytes);
    std::memset(old.slots, 0, kGroupBytes);
    group_size_[old.group] = 0;
    for (const uint8_t* line = keys.get(); line < keys.get() + kGroupBytes; line += kLine) {
      for (const uint8_t* s = line; s + N <= line + kLine; s += N) {
        if (is_zero<N>(s)) continue;
        uint64_t hash = mix<N>(s, seed_);
        const Entry& e = dir_[dir_index(hash)];
        std::memcpy(find(e, s, hash), s, N);
        ++group_size_[e.group];
      }
    }
  }

  const uint64_t seed_;
  SeenHashSet::Segments* const segments_;
  std::vector<Entry> dir_;  // 2^depth_ entries
  unsigned depth_ = 0;
  std::vector<uint32_t> group_size_;  // keys per group
  size_t size_ = 0;                   // keys in the groups
  bool has_zero_ = false;             // the all-zero key was inserted
};

// A hash made ready: its packed key if any, and its mix (for other texts, read by shard_index()).
struct Prepared {
  enum class Kind : uint8_t { kMd5, kSha1, kOther } kind = Kind::kOther;
  std::array<uint8_t, 20> key{};
  uint64_t hash = 0;
};

// Into `*p`, a default Prepared, where it is to stay: a Prepared returned and then copied is
// read back in loads wider than the stores that built it, which the processor cannot forward.
void prepare(std::string_view hash, uint64_t seed, Prepared* p) {
  if (pack<16>(hash, p->key.data())) {
    p->kind = Prepared::Kind::kMd5;
    p->hash = mix<16>(p->key.data(), seed);
  } else if (pack<20>(hash, p->key.data())) {
    p->kind = Prepared::Kind::kSha1;
    p->hash = mix<20>(p->key.data(), ~seed);
  } else {
    p->hash = fmix64(std::hash<std::string_view>{}(hash) ^ seed);  // for shard_index() only
  }
}

// Shard of `p` from mix bits no table picks buckets by, so shards and their tables fill evenly.
size_t shard_index(const Prepared& p, size_t n) { return ((p.hash >> 12) & 0xFFFF) * n >> 16; }

// Probes of a large set miss the cache: each hash's slot is prefetched this many hashes ahead.
constexpr size_t kPrefetchAhead = 8;

}  // namespace

// One shard: the packed tables and the exact store of the other texts.
struct SeenHashSet::Shard {
  Shard(uint64_t seed, Segments* segments) : md5(seed, segments), sha1(~seed, segments) {}

  void prefetch(const Prepared& p) const {
    if (p.kind == Prepared::Kind::kMd5) {
      md5.prefetch(p.hash);
    } else if (p.kind == Prepared::Kind::kSha1) {
      sha1.prefetch(p.hash);
    }
  }

  bool insert(const Prepared& p, std::string_view hash) {
    if (p.kind == Prepared::Kind::kMd5) return md5.insert(p.key.data(), p.hash);
    if (p.kind == Prepared::Kind::kSha1) return sha1.insert(p.key.data(), p.hash);
    if (other.contains(hash)) return false;
    other.insert(store(hash));
    return true;
  }

  // A copy of `text` in the arena.
  std::string_view store(std::string_view text) {
    if (text.empty()) return std::string_view();
    if (text.size() > kBlockSize / 4) {
      // A long text gets a block of its own; the current block stays in use.
      blocks.emplace_back(new char[text.size()]);
      block_bytes += text.size();
      std::memcpy(blocks.back().get(), text.data(), text.size());
      return std::string_view(blocks.back().get(), text.size());
    }
    if (cur_left < text.size()) {
      blocks.emplace_back(new char[kBlockSize]);
      block_bytes += kBlockSize;
      cur = blocks.back().get();
      cur_left = kBlockSize;
    }
    std::memcpy(cur, text.data(), text.size());
    std::string_view stored(cur, text.size());
    cur += text.size();
    cur_left -= text.size();
    return stored;
  }

  size_t memory_bytes() const {
    // A node table: a pointer per bucket; per key a node of view, next pointer and cached hash.
    size_t nodes = other.bucket_count() * sizeof(void*) +
                   other.size() * (sizeof(std::string_view) + 2 * sizeof(void*));
    return md5.memory_bytes() + sha1.memory_bytes() + nodes + block_bytes +
           blocks.capacity() * sizeof(blocks[0]);
  }

  PackedTable<16> md5;
  PackedTable<20> sha1;
  std::unordered_set<std::string_view> other;   // views into blocks
  std::vector<std::unique_ptr<char[]>> blocks;  // arena of the texts in other
  char* cur = nullptr;                          // free space of the current block
  size_t cur_left = 0;
  size_t block_bytes = 0;                       // sum of the blocks' sizes
};

SeenHashSet::SeenHashSet(size_t shards)
    : seed_(std::random_device{}() | (uint64_t(std::random_device{}()) << 32)),
      segments_(std::make_unique<Segments>()) {
  for (size_t s = 0; s < std::max<size_t>(shards, 1); ++s) {
    shards_.push_back(std::make_unique<Shard>(seed_, segments_.get()));
  }
}

SeenHashSet::~SeenHashSet() = default;

size_t SeenHashSet::shard_of(std::string_view hash) const {
  Prepared p;
  prepare(hash, seed_, &p);
  return shard_index(p, shards_.size());
}

void SeenHashSet::insert_shard(size_t shard, std::span<const std::string_view> hashes,
                               uint8_t* fresh) {
  Shard& s = *shards_[shard];
  std::array<Prepared, kPrefetchAhead> ahead;
  for (size_t j = 0; j < hashes.size() + kPrefetchAhead; ++j) {
    Prepared& slot = ahead[j % kPrefetchAhead];
    if (j >= kPrefetchAhead) fresh[j - kPrefetchAhead] = s.insert(slot, hashes[j - kPrefetchAhead]);
    if (j < hashes.size()) {
      slot = Prepared();
      prepare(hashes[j], seed_, &slot);
      s.prefetch(slot);
    }
  }
}

bool SeenHashSet::insert(std::string_view hash) {
  Prepared p;
  prepare(hash, seed_, &p);
  return shards_[shard_index(p, shards_.size())]->insert(p, hash);
}

size_t SeenHashSet::size() const {
  size_t n = 0;
  for (const auto& s : shards_) n += s->md5.size() + s->sha1.size() + s->other.size();
  return n;
}

size_t SeenHashSet::memory_bytes() const {
  size_t n = 0;
  for (const auto& s : shards_) n += s->memory_bytes();
  return n;
}

size_t SeenHashSet::packed_bytes() const {
  size_t n = 0;
  for (const auto& s : shards_) n += s->md5.group_bytes() + s->sha1.group_bytes();
  return n;
}

size_t SeenHashSet::mapped_bytes() const { return segments_->mapped_bytes(); }

}  // namespace quorvane
