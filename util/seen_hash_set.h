// The hash texts a conversion has written. Deltas hold tens of millions of unique hashes, so 32
// or 40 upper-case hex digits (MD5, SHA-1 as NIST writes them) are packed to 16 or 20 bytes in
// open-addressing tables; any other text is kept exactly in an arena. No text is in two stores,
// so equality stays exact: "ab" and "AB" are two hashes. Shards (by the hashes' mix) fill side by
// side and share one source of mapped segments: one left part-used among them, not one each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane {

class SeenHashSet {
 public:
  // A set of `shards` shards (at least one) whose tables mix hashes with a random seed.
  explicit SeenHashSet(size_t shards = 1);
  ~SeenHashSet();
  SeenHashSet(const SeenHashSet&) = delete;
  SeenHashSet& operator=(const SeenHashSet&) = delete;

  size_t shards() const { return shards_.size(); }
  // The shard of `hash`; reads nothing an insert changes, so any thread may ask during fills.
  size_t shard_of(std::string_view hash) const;
  // Adds `hashes`, all of shard `shard`, in order; fresh[i] is 1 where hashes[i] was new, else 0.
  // One thread per shard at a time; beats insert() per hash by prefetching each hash's slot.
  void insert_shard(size_t shard, std::span<const std::string_view> hashes, uint8_t* fresh);
  // Adds `hash` to its shard; true when it was not in the set yet.
  bool insert(std::string_view hash);

  size_t size() const;
  // Bytes held by the tables and the arenas; of them, the packed tables' slots (never given
  // back, so also the most they held at once); and the bytes mapped for those slots.
  size_t memory_bytes() const;
  size_t packed_bytes() const;
  size_t mapped_bytes() const;

  class Segments;  // where the shards' tables take their slots

 private:
  struct Shard;

  const uint64_t seed_;  // of the mixes of every shard, so that any thread finds a hash's shard
  std::unique_ptr<Segments> segments_;  // outlives the shards, whose slots it holds
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace quorvane
