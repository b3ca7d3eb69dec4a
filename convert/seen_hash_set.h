// The set of hash texts a conversion has already written. Deltas hold tens of millions of
// unique hashes, so the common shapes are stored packed: 32 or 40 upper-case hex digits (MD5,
// SHA-1 as NIST writes them) as 16 or 20 binary bytes in open-addressing tables. Every other
// text (lower or mixed case, NULL, anything) is kept exactly in an arena. The stores never
// hold the same text, so equality stays character for character: "ab" and "AB" are two
// hashes.
//
// Memory: a packed table is between 40% and 80% full and grows in place, so an MD5 costs
// 20 to 40 bytes and a SHA-1 25 to 50 bytes at every moment, growth included (measured in
// seen_hash_set_test).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

namespace quorvane {

namespace detail {

// An open-addressing table of N-byte keys that are themselves digests: linear probing from a
// position taken from the high bits of a seeded mix of the key. The all-zero key marks an
// empty slot and is kept aside as a flag. Written for this one hot path instead of a general
// table: one cache line per probe, no control bytes, and a prefetch that can be issued ahead
// (measured on the 2 million MD5s of a generated delta, prefetching 8 ahead: 56 ns per insert,
// against about 240 ns for absl::flat_hash_set with its own prefetch).
//
// The slot array is cut into segments of at most kSegmentSlots slots; a key's probe sequence
// wraps inside its segment. Doubling then maps old segment k onto slots [2k, 2k + 2) segment
// lengths of the same array, which lets the table double in place: the array is enlarged
// (its pages moved, not copied), and segments are rehashed from the last to the first through
// a buffer of one segment. An old array and a new one never live side by side, and only the
// new upper half is fresh memory.
template <size_t N>
class PackedTable {
 public:
  using Key = std::array<uint8_t, N>;
  static constexpr size_t kSegmentSlots = 4096;

  PackedTable();
  ~PackedTable();
  PackedTable(const PackedTable&) = delete;
  PackedTable& operator=(const PackedTable&) = delete;

  // Depends only on the key and the table's seed: safe to call from any thread while another
  // thread inserts.
  uint64_t hash(const Key& key) const;
  void prefetch(uint64_t hash) const {
    if (slots_) {
      const uint8_t* s = slots_ + (hash >> shift_) * N;
      __builtin_prefetch(s);
      __builtin_prefetch(s + 64);
    }
  }
  // True when `key` was added, false when it was there.
  bool insert(const Key& key, uint64_t hash);
  bool contains(const Key& key, uint64_t hash) const;
  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  size_t capacity() const { return capacity_; }
  // Bytes mapped for the slot array now, and the most ever held at once during a growth (the
  // array and the one-segment buffer).
  size_t memory_bytes() const { return mapped_; }
  size_t peak_memory_bytes() const { return peak_bytes_; }

 private:
  void grow();
  void set_geometry(size_t capacity);
  // Places `key` (not in the table) at its position in the current geometry.
  void place(const uint8_t* key, uint64_t hash);

  uint8_t* slots_ = nullptr;  // capacity_ slots of N bytes; all-zero = empty
  size_t capacity_ = 0;       // a power of two, or 0
  size_t size_ = 0;           // keys in slots_
  unsigned shift_ = 63;       // 64 - log2(capacity_)
  size_t segment_mask_ = 0;   // slots per segment - 1
  unsigned segment_bits_ = 0; // log2(slots per segment)
  size_t segment_limit_ = 0;  // keys a segment may hold before the table grows
  std::unique_ptr<uint32_t[]> segment_size_;  // keys per segment
  size_t mapped_ = 0;         // bytes of the mapping behind slots_
  bool has_zero_ = false;     // the all-zero key was inserted
  uint64_t seed_;
  size_t peak_bytes_ = 0;
};

}  // namespace detail

class SeenHashSet {
 public:
  // A hash made ready for the tables: its packed key (when it has one) and its table hash.
  // Lets the extraction prepare hashes on one thread and prefetch a hash's slot some lines
  // before it inserts the hash on another.
  struct Prepared {
    enum class Kind : uint8_t { kMd5, kSha1, kOther } kind = Kind::kOther;
    std::array<uint8_t, 20> key{};
    uint64_t hash = 0;
  };

  SeenHashSet() = default;
  SeenHashSet(const SeenHashSet&) = delete;
  SeenHashSet& operator=(const SeenHashSet&) = delete;

  // Reads nothing that insert() changes: any thread may prepare while one thread inserts.
  Prepared prepare(std::string_view hash) const;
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

 private:
  std::string_view store(std::string_view text);

  detail::PackedTable<16> md5_;
  detail::PackedTable<20> sha1_;
  absl::flat_hash_set<std::string_view> other_;  // views into blocks_
  std::vector<std::unique_ptr<char[]>> blocks_;  // arena of the texts in other_
  char* cur_ = nullptr;                          // free space of the current block
  size_t cur_left_ = 0;
  size_t block_bytes_ = 0;                       // sum of the blocks' sizes
};

}  // namespace quorvane
