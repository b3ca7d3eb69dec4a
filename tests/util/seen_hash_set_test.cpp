// The seen-hash set: exact text equality across its packed and plain stores, and its memory
// per hash, including the moment a table doubles.
#include "util/seen_hash_set.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include <fmt/format.h>

// Every allocation through operator new is counted (current and peak bytes). The packed
// tables map their slot arrays themselves and report what they hold; the two together bound
// the set's memory, also at the moment a table doubles.
namespace {
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
constexpr size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  size_t live = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + kHeader;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*static_cast<size_t*>(base));
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace quorvane {
namespace {

std::string random_hex(std::mt19937_64& rng, size_t digits, const char* alphabet) {
  std::string s(digits, '0');
  for (char& c : s) c = alphabet[rng() % 16];
  return s;
}

TEST(SeenHashSet, EqualityIsExactTextEquality) {
  SeenHashSet set;
  const std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
  const std::string sha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
  std::vector<std::string> distinct = {
      md5,
      "d41d8cd98f00b204e9800998ecf8427e",  // lower case: another hash
      "D41D8CD98F00B204E9800998ECF8427e",
      sha1,
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "D41D8CD98F00B204E9800998ECF8427",    // 31 digits
      "D41D8CD98F00B204E9800998ECF8427E0",  // 33 digits
      "D41D8CD98F00B204E9800998ECF8427G",
      " D41D8CD98F00B204E9800998ECF8427",
      "NULL",
      "null",
      std::string("A\0B", 3),
      "A",
      "\xEF\xBF\xBD",
      "",
  };
  for (const std::string& h : distinct) EXPECT_TRUE(set.insert(h)) << h;
  EXPECT_EQ(set.size(), distinct.size());
  for (const std::string& h : distinct) EXPECT_FALSE(set.insert(h)) << h;
  // Not in a set of the same texts: a copy of it takes them as new.
  auto absent = [&](std::string_view h) {
    SeenHashSet copy;
    for (const std::string& d : distinct) copy.insert(d);
    return copy.insert(h);
  };
  EXPECT_TRUE(absent("D41D8CD98F00B204E9800998ECF84270"));
  EXPECT_TRUE(absent("DA39A3EE5E6B4B0D3255BFEF95601890AFD80708"));
  EXPECT_TRUE(absent(std::string_view("A\0", 2)));
  EXPECT_EQ(set.size(), distinct.size());
}

TEST(SeenHashSet, EveryByteAtEveryPositionMakesAnotherHash) {
  // A byte taken for a hex digit that is none (':', 'G', 'a', 0xC0...) would pack onto the
  // key of a real digit and merge two hashes.
  for (std::string base : {std::string("0123456789ABCDEF0123456789ABCDEF"),
                           std::string("0123456789ABCDEF0123456789ABCDEF01234567")}) {
    SeenHashSet set;
    size_t added = 0;
    ASSERT_TRUE(set.insert(base));
    for (size_t i = 0; i < base.size(); ++i) {
      for (int b = 0; b < 256; ++b) {
        if (static_cast<char>(b) == base[i]) continue;
        std::string h = base;
        h[i] = static_cast<char>(b);
        ASSERT_TRUE(set.insert(h)) << "position " << i << " byte " << b;
        ++added;
      }
    }
    EXPECT_EQ(set.size(), added + 1);
  }
}

TEST(SeenHashSet, KeepsManyTextsOfEveryShape) {
  std::mt19937_64 rng(7);
  SeenHashSet set;
  std::vector<std::string> all;
  for (int i = 0; i < 20000; ++i) {
    all.push_back(random_hex(rng, 32, "0123456789ABCDEF"));
    all.push_back(random_hex(rng, 40, "0123456789ABCDEF"));
    all.push_back(random_hex(rng, 32, "0123456789abcdef"));
    all.push_back(std::string(rng() % 700000 == 0 ? 400000 : rng() % 90, 'x') + std::to_string(i));
  }
  for (const std::string& h : all) ASSERT_TRUE(set.insert(h)) << h;
  for (const std::string& h : all) ASSERT_FALSE(set.insert(h)) << h;
  EXPECT_EQ(set.size(), all.size());
}

// Memory per packed hash over a fill that passes two doublings, measured from 100,000 hashes
// on: the most the set held at any moment (slot arrays and every allocation, growth included)
// divided by the hashes it held then.
struct MemoryPerHash {
  double worst = 0;    // peak bytes per hash
  double settled = 0;  // bytes per hash at the end
};

MemoryPerHash fill_and_measure(size_t digits, size_t count) {
  std::mt19937_64 rng(11);
  std::vector<std::string> hashes;
  hashes.reserve(count);
  for (size_t i = 0; i < count; ++i) hashes.push_back(random_hex(rng, digits, "0123456789ABCDEF"));
  size_t base = g_live.load();
  g_peak.store(base);
  MemoryPerHash m;
  {
    SeenHashSet set;
    for (const std::string& h : hashes) {
      set.insert(h);
      if (set.size() >= 100'000) {
        size_t peak = set.packed_bytes() + (g_peak.load() - base);
        m.worst = std::max(m.worst, double(peak) / double(set.size()));
      }
    }
    m.settled = double(set.memory_bytes()) / double(count);
    EXPECT_EQ(set.size(), count);
    EXPECT_GE(set.memory_bytes(), digits / 2 * count);  // the digests themselves: the count is real
  }
  EXPECT_EQ(g_live.load(), base);
  return m;
}

TEST(SeenHashSet, AtMost48BytesPerUniqueMd5EvenWhileGrowing) {
  // Deltas hold tens of millions of unique hashes: the set must stay near the size of the
  // binary digests, also at the moment its table doubles. The fill passes the doublings at
  // 838,861 and 1,677,722 hashes (80% of 2^20 and 2^21 slots).
  MemoryPerHash m = fill_and_measure(32, 1'700'000);

  EXPECT_LE(m.worst, 48.0);
  EXPECT_GT(m.worst, 16.0);
  RecordProperty("peak_bytes_per_md5", fmt::format("{:.1f}", m.worst));
  RecordProperty("settled_bytes_per_md5", fmt::format("{:.1f}", m.settled));
}

TEST(SeenHashSet, Sha1KeysCostInProportionToTheirSize) {
  MemoryPerHash m = fill_and_measure(40, 1'700'000);

  EXPECT_LE(m.worst, 48.0 * 20 / 16);
  EXPECT_GT(m.worst, 20.0);
  RecordProperty("peak_bytes_per_sha1", fmt::format("{:.1f}", m.worst));
  RecordProperty("settled_bytes_per_sha1", fmt::format("{:.1f}", m.settled));
}

TEST(SeenHashSet, GrowingKeepsEveryKeyAtEverySize) {
  // Every doubling moves each segment through the buffer; a key lost or misplaced on the way
  // shows as a second insert that succeeds or a lookup that fails. Past the point where the
  // table is cut into many segments (4096 slots each).
  for (size_t digits : {size_t{32}, size_t{40}}) {
    std::mt19937_64 rng(digits);
    SeenHashSet set;
    std::vector<std::string> hashes;
    for (size_t i = 0; i < 300'000; ++i) {
      hashes.push_back(random_hex(rng, digits, "0123456789ABCDEF"));
      ASSERT_TRUE(set.insert(hashes.back())) << i;
      // After each power of two, everything inserted so far is still there.
      if ((i & (i + 1)) == 0) {
        for (const std::string& h : hashes) ASSERT_FALSE(set.insert(h)) << digits << " at " << i;
      }
    }
    for (const std::string& h : hashes) ASSERT_FALSE(set.insert(h));
    EXPECT_EQ(set.size(), hashes.size());
  }
}

TEST(SeenHashSet, ZeroDigestAndSha1ShapesAreKeptApart) {
  // The all-zero digest marks empty slots inside the packed tables.
  SeenHashSet set;
  std::string zero_md5(32, '0'), zero_sha1(40, '0');
  EXPECT_TRUE(set.insert(zero_md5));
  EXPECT_FALSE(set.insert(zero_md5));
  EXPECT_TRUE(set.insert(zero_sha1));
  EXPECT_TRUE(set.insert(std::string(31, '0') + "1"));
  EXPECT_TRUE(set.insert("1" + std::string(31, '0')));
  EXPECT_EQ(set.size(), 4u);
  // A shard's inserts and plain ones agree.
  const std::string one = std::string(31, '0') + "1";
  const std::string_view again[] = {one, "X"};
  uint8_t fresh[2] = {9, 9};
  set.insert_shard(0, again, fresh);
  EXPECT_EQ(fresh[0], 0);
  EXPECT_EQ(fresh[1], 1);
  EXPECT_EQ(set.size(), 5u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// shard_of() spreads MD5s, SHA-1s and other texts evenly over the shards, by a mix of the set's
// own seed; the shards of a set fill their segments together.
TEST(SeenHashSet, ShardsShareTheHashesEvenly) {
  std::mt19937_64 rng(3);
  for (size_t shape = 0; shape < 3; ++shape) {
    for (size_t shards : {size_t{1}, size_t{3}, size_t{8}, size_t{64}}) {
      SeenHashSet set(shards), unrelated(shards);
      ASSERT_EQ(set.shards(), shards);
      std::array<size_t, 64> counts{};
      size_t differs = 0;
      constexpr size_t kHashes = 64000;
      for (size_t i = 0; i < kHashes; ++i) {
        std::string h = shape == 0   ? fmt::format("{:016X}{:016X}", rng(), rng())
                        : shape == 1 ? fmt::format("{:016X}{:016X}{:08X}", rng(), rng(), rng() >> 32)
                                     : fmt::format("file_{}", i);
        const size_t s = set.shard_of(h);
        ASSERT_LT(s, shards);
        ASSERT_EQ(set.shard_of(h), s) << h;
        differs += unrelated.shard_of(h) != s;
        ++counts[s];
      }
      if (shards == 64) {
        EXPECT_GT(differs, kHashes * 9 / 10) << "another seed mixes otherwise";
      }
      for (size_t s = 0; s < shards; ++s) {
        EXPECT_NEAR(static_cast<double>(counts[s]), static_cast<double>(kHashes) / shards,
                    kHashes / shards * 0.15)
            << "shape " << shape << ", shard " << s << " of " << shards;
      }
    }
  }
}

// The shards of a set take their tables' memory from one source: together they leave at most
// one 2 MiB segment part-used (each a huge page, resident as a whole), not one per table.
TEST(SeenHashSet, ShardsFillSegmentsTogether) {
  constexpr size_t kSegment = size_t(2) << 20;
  SeenHashSet set(8);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300'000; ++i) {  // about a dozen 64 KiB groups for each shard
    set.insert(random_hex(rng, i % 2 ? 32 : 40, "0123456789ABCDEF"));
  }
  size_t held = set.memory_bytes();
  EXPECT_GE(set.mapped_bytes(), held - held / 8);
  EXPECT_LE(set.mapped_bytes(), held + kSegment);
  SeenHashSet unrelated;
  EXPECT_EQ(unrelated.mapped_bytes(), 0u);
}

}  // namespace
}  // namespace quorvane
