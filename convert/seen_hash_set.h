// The set of hash texts a delta extraction has already written. Deltas hold tens of millions
// of unique hashes, so the common shapes are stored packed: 32 or 40 upper-case hex digits
// (MD5, SHA-1 as NIST writes them) as 16 or 20 binary bytes in an open-addressing table.
// Every other text (lower or mixed case, NULL, anything) is kept exactly in an arena. The two
// stores never hold the same text, so equality stays character for character: "ab" and "AB"
// are two hashes.
//
// Measured: at most 58 bytes per unique MD5 at the worst moment (while the table doubles),
// 19.4 to 39 bytes between doublings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

namespace quorvane {

class SeenHashSet {
 public:
  SeenHashSet() = default;
  SeenHashSet(const SeenHashSet&) = delete;
  SeenHashSet& operator=(const SeenHashSet&) = delete;

  // Adds `hash`; true when it was not in the set yet.
  bool insert(std::string_view hash);
  bool contains(std::string_view hash) const;
  size_t size() const { return md5_.size() + sha1_.size() + other_.size(); }
  // Bytes held by the tables and the arena (slots, control bytes, arena blocks).
  size_t memory_bytes() const;

 private:
  template <size_t N>
  struct Packed {
    std::array<uint8_t, N> bytes;
    bool operator==(const Packed& o) const { return bytes == o.bytes; }
    template <typename H>
    friend H AbslHashValue(H h, const Packed& p) {
      return H::combine_contiguous(std::move(h), p.bytes.data(), N);
    }
  };
  using Md5 = Packed<16>;
  using Sha1 = Packed<20>;

  // Packs `hex` (2N upper-case hex digits) into `out`; false for any other text.
  template <size_t N>
  static bool pack(std::string_view hex, Packed<N>* out);

  std::string_view store(std::string_view text);

  absl::flat_hash_set<Md5> md5_;
  absl::flat_hash_set<Sha1> sha1_;
  absl::flat_hash_set<std::string_view> other_;  // views into blocks_
  std::vector<std::unique_ptr<char[]>> blocks_;  // arena of the texts in other_
  char* cur_ = nullptr;                          // free space of the current block
  size_t cur_left_ = 0;
  size_t block_bytes_ = 0;                       // sum of the blocks' sizes
};

}  // namespace quorvane
