// The set of hash texts a conversion has already written. Deltas hold tens of millions of
// unique hashes, so the common shapes are stored packed: 32 or 40 upper-case hex digits (MD5,
// SHA-1 as NIST writes them) as 16 or 20 binary bytes in open-addressing tables. Every other
// text (lower or mixed case, NULL, anything) is kept exactly in an arena. The stores never
// hold the same text, so equality stays character for character: "ab" and "AB" are two
// hashes.
//
// The set may be cut into shards by the hashes' mix, so that threads fill the shards side by
// side; all shards take their tables' memory from one source of mapped segments, so that they
// leave one segment part-used among them, not one each.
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
  // The shard `hash` belongs to; the shards share the hashes evenly. Reads nothing that an
  // insert changes: any thread may ask while shards are filled.
  size_t shard_of(std::string_view hash) const;
  // Adds `hashes`, all of shard `shard`, in order, and sets fresh[i] to 1 where hashes[i] was
  // not in the set yet, else 0. One thread at a time fills a shard; shards fill side by side.
  // Faster than an insert() per hash: the memory of a hash is asked for ahead of its turn.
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
