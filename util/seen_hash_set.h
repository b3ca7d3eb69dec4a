// The set of hash texts a conversion has already written. Deltas hold tens of millions of
// unique hashes, so the common shapes are stored packed: 32 or 40 upper-case hex digits (MD5,
// SHA-1 as NIST writes them) as 16 or 20 binary bytes in open-addressing tables. Every other
// text (lower or mixed case, NULL, anything) is kept exactly in an arena. The stores never
// hold the same text, so equality stays character for character: "ab" and "AB" are two
// hashes.
//
// Memory: the slots of a packed table are between 40% and 80% full and are added a segment
// at a time, so an MD5 costs 20 to 40 bytes and a SHA-1 (three to a 64-byte line) 27 to 54
// bytes at every moment, plus the unused part of the last 2 MiB chunk (seen_hash_set_test holds
// it to that), one for all the parts of a partition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "report/mutex.h"

namespace quorvane {

namespace detail {

// Where the tables of a set, and of the other parts of its partition, take their segments:
// 2 MiB chunks, each one huge page where the system gives them, and so resident as a whole
// once one segment of it is touched. Shared, the parts leave one chunk part-used among them
// instead of one each (8 parts: up to 14 MiB). Any thread may take a segment.
class SegmentSource {
 public:
  static constexpr size_t kChunkBytes = 2 << 20;

  SegmentSource() = default;
  ~SegmentSource();
  SegmentSource(const SegmentSource&) = delete;
  SegmentSource& operator=(const SegmentSource&) = delete;

  // `bytes` (a divisor of kChunkBytes) of zeroed memory, faulted in for writing; throws
  // std::bad_alloc. It stays until the source goes.
  uint8_t* take(size_t bytes) ABSL_LOCKS_EXCLUDED(mu_);
  size_t mapped_bytes() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  mutable Mutex mu_;
  std::vector<uint8_t*> chunks_ ABSL_GUARDED_BY(mu_);
  size_t used_ ABSL_GUARDED_BY(mu_) = kChunkBytes;  // bytes taken of the last chunk
};

// An open-addressing table of N-byte keys that are themselves digests. The slots lie in buckets
// of one cache line (four MD5s, or three SHA-1s and 4 bytes unused), and a key has two buckets,
// each taken from other bits of a seeded mix of the key: it goes to the first slot free in the
// first, else in the second or the buckets after it. A lookup thus reads one line, or two that
// can both be prefetched ahead, almost never more. The all-zero key marks an empty slot and is
// kept aside as a flag. Written for this one hot path instead of a general table: no control
// bytes, and a prefetch that can be issued ahead.
//
// The buckets form segments of kSegmentBuckets, found through a directory indexed by the mix's
// leading bits (extendible hashing): a segment that reaches 80% splits in two by the next bit,
// and the directory doubles when a segment needs more bits than it has. Growth thus costs one
// segment's rehash at a time, never a pause to rehash the whole table, and an old and a new
// slot array never live side by side.
template <size_t N>
class PackedTable {
 public:
  using Key = std::array<uint8_t, N>;
  static constexpr size_t kLine = 64;
  static constexpr size_t kPerBucket = kLine / N;
  static constexpr unsigned kBucketBits = 10;
  static constexpr size_t kSegmentBuckets = size_t(1) << kBucketBits;
  static constexpr size_t kSegmentBytes = kSegmentBuckets * kLine;
  static constexpr size_t kSegmentSlots = kSegmentBuckets * kPerBucket;
  // A segment grows full to 80% (3,276 MD5s of 4,096 slots), then splits.
  static constexpr uint32_t kSegmentLimit = kSegmentSlots * 4 / 5;

  PackedTable(uint64_t seed, std::shared_ptr<SegmentSource> segments)
      : seed_(seed), segments_(std::move(segments)) {}
  PackedTable(const PackedTable&) = delete;
  PackedTable& operator=(const PackedTable&) = delete;

  // Depends only on the key and the table's seed: safe to call from any thread while another
  // thread inserts.
  uint64_t hash(const Key& key) const;
  void prefetch(uint64_t hash) const {
    if (!dir_.empty()) {
      const Entry& e = dir_[dir_index(hash)];
      prefetch_line(e.slots + first_bucket(e, hash) * kLine);
      prefetch_line(e.slots + second_bucket(hash) * kLine);
    }
  }
  // True when `key` was added, false when it was there.
  bool insert(const Key& key, uint64_t hash);
  bool contains(const Key& key, uint64_t hash) const;
  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  // Bytes held now, and the most ever held at once.
  size_t memory_bytes() const;
  size_t peak_memory_bytes() const { return peak_bytes_; }

 private:
  // A directory entry: the segment that holds the keys of this prefix, and how many leading
  // bits of the mix that segment stands for.
  struct Entry {
    uint8_t* slots;
    uint32_t segment;
    uint32_t depth;
  };

  // GCC 12 drops a __builtin_prefetch whose address comes from a table entry it loads at a
  // computed index, as here: the instruction is written out.
  static void prefetch_line(const uint8_t* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
  }
  size_t dir_index(uint64_t hash) const { return depth_ ? hash >> (64 - depth_) : 0; }
  // A key's two buckets in its segment: the mix's bits after those of the directory, and its
  // last bits.
  static size_t first_bucket(const Entry& e, uint64_t hash) {
    return (hash << e.depth) >> (64 - kBucketBits);
  }
  static size_t second_bucket(uint64_t hash) { return hash & (kSegmentBuckets - 1); }
  // The slot of `key` in segment `e`, or else the first free slot on its way: its first
  // bucket, then its second and the buckets after that one.
  static uint8_t* find(const Entry& e, const uint8_t* key, uint64_t hash);
  uint8_t* new_segment();
  void split(size_t index);
  // Places `key` (not in the table) in its segment.
  void place(const uint8_t* key, uint64_t hash);
  void note_memory();

  // The seed is read by the thread that prepares hashes while the inserting thread writes
  // the members after it: a cache line of its own spares the two cores passing it back and
  // forth.
  alignas(64) uint64_t seed_;
  alignas(64) std::vector<Entry> dir_;  // 2^depth_ entries
  unsigned depth_ = 0;
  std::vector<uint32_t> segment_size_;  // keys per segment
  std::shared_ptr<SegmentSource> segments_;
  size_t size_ = 0;                     // keys in the segments
  bool has_zero_ = false;               // the all-zero key was inserted
  size_t peak_bytes_ = 0;
};

}  // namespace detail

class SeenHashSet {
 public:
  // A hash made ready for the tables: its packed key (when it has one) and its mix (for other
  // texts a mix that only part_of() reads). Lets the extraction prepare hashes on one thread
  // and prefetch a hash's slot some lines before it inserts the hash on another.
  struct Prepared {
    enum class Kind : uint8_t { kMd5, kSha1, kOther } kind = Kind::kOther;
    std::array<uint8_t, 20> key{};
    uint64_t hash = 0;
  };

  // A set whose tables mix hashes with a random seed.
  SeenHashSet();
  // Another part of this set's partition: a set that prepares hashes exactly as this one does,
  // so that the parts share one Prepared per hash, and takes its tables' memory from the same
  // source.
  std::unique_ptr<SeenHashSet> new_part() const {
    return std::unique_ptr<SeenHashSet>(new SeenHashSet(seed_, segments_));
  }
  SeenHashSet(const SeenHashSet&) = delete;
  SeenHashSet& operator=(const SeenHashSet&) = delete;

  // Reads nothing that insert() changes: any thread may prepare while one thread inserts.
  Prepared prepare(std::string_view hash) const {
    Prepared p;
    prepare(hash, &p);
    return p;
  }
  // The same into `*p`, a default Prepared, where it is to stay: a Prepared returned and then
  // copied is read back in loads wider than the stores that built it, which the processor
  // cannot forward.
  void prepare(std::string_view hash, Prepared* p) const;
  // Which of `n` parts `p` falls in, from bits of its mix that no table picks buckets by: the
  // parts then split the hashes evenly and each part's tables stay evenly filled.
  static size_t part_of(const Prepared& p, size_t n) { return ((p.hash >> 12) & 0xFFFF) * n >> 16; }
  // Starts loading the memory that inserting or finding `p` will touch.
  void prefetch(const Prepared& p) const;
  // Adds `hash`, prepared as `p`; true when it was not in the set yet.
  bool insert(const Prepared& p, std::string_view hash);
  bool insert(std::string_view hash) { return insert(prepare(hash), hash); }
  bool contains(std::string_view hash) const;
  size_t size() const { return md5_.size() + sha1_.size() + other_.size(); }
  // Bytes held by the tables and the arena, and the most the packed tables held at once.
  size_t memory_bytes() const;
  size_t peak_packed_bytes() const { return md5_.peak_memory_bytes() + sha1_.peak_memory_bytes(); }
  // Bytes mapped for the packed tables of the whole partition.
  size_t mapped_bytes() const { return segments_->mapped_bytes(); }

 private:
  SeenHashSet(uint64_t seed, std::shared_ptr<detail::SegmentSource> segments)
      : seed_(seed), segments_(segments), md5_(seed, segments), sha1_(~seed, segments) {}
  std::string_view store(std::string_view text);

  uint64_t seed_;
  std::shared_ptr<detail::SegmentSource> segments_;
  detail::PackedTable<16> md5_;
  detail::PackedTable<20> sha1_;
  std::unordered_set<std::string_view> other_;  // views into blocks_
  std::vector<std::unique_ptr<char[]>> blocks_;  // arena of the texts in other_
  char* cur_ = nullptr;                          // free space of the current block
  size_t cur_left_ = 0;
  size_t block_bytes_ = 0;                       // sum of the blocks' sizes
};

}  // namespace quorvane
