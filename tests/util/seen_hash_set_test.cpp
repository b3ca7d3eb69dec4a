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
  for (const std::string& h : distinct) {
    EXPECT_TRUE(set.contains(h)) << h;
    EXPECT_FALSE(set.insert(h)) << h;
  }
  EXPECT_FALSE(set.contains("D41D8CD98F00B204E9800998ECF84270"));
  EXPECT_FALSE(set.contains("DA39A3EE5E6B4B0D3255BFEF95601890AFD80708"));
  EXPECT_FALSE(set.contains(std::string_view("A\0", 2)));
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
        size_t peak = set.peak_packed_bytes() + (g_peak.load() - base);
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
        for (const std::string& h : hashes) ASSERT_TRUE(set.contains(h)) << digits << " at " << i;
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
  EXPECT_FALSE(set.contains(zero_md5));
  EXPECT_TRUE(set.insert(zero_md5));
  EXPECT_FALSE(set.insert(zero_md5));
  EXPECT_FALSE(set.contains(zero_sha1));
  EXPECT_TRUE(set.insert(zero_sha1));
  EXPECT_TRUE(set.insert(std::string(31, '0') + "1"));
  EXPECT_TRUE(set.insert("1" + std::string(31, '0')));
  EXPECT_EQ(set.size(), 4u);
  // Prepared and plain inserts agree.
  SeenHashSet::Prepared p = set.prepare(std::string(31, '0') + "1");
  set.prefetch(p);
  EXPECT_FALSE(set.insert(p, std::string(31, '0') + "1"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Sets of one seed prepare every hash alike, so one Prepared serves whichever part's set it
// falls in; part_of() spreads MD5s, SHA-1s and other texts evenly over the parts.
TEST(SeenHashSet, PartsOfOneSeedPrepareAlikeAndShareTheHashesEvenly) {
  SeenHashSet first;
  std::unique_ptr<SeenHashSet> made = first.new_part();
  SeenHashSet& other = *made;
  SeenHashSet unrelated;
  std::mt19937_64 rng(3);
  for (size_t shape = 0; shape < 3; ++shape) {
    for (size_t parts : {size_t{1}, size_t{3}, size_t{8}, size_t{64}}) {
      std::array<size_t, 64> counts{};
      size_t differs = 0;
      constexpr size_t kHashes = 64000;
      for (size_t i = 0; i < kHashes; ++i) {
        std::string h = shape == 0   ? fmt::format("{:016X}{:016X}", rng(), rng())
                        : shape == 1 ? fmt::format("{:016X}{:016X}{:08X}", rng(), rng(), rng() >> 32)
                                     : fmt::format("file_{}", i);
        SeenHashSet::Prepared a = first.prepare(h), b = other.prepare(h);
        ASSERT_EQ(a.kind, b.kind) << h;
        ASSERT_EQ(a.hash, b.hash) << h;
        ASSERT_EQ(a.key, b.key) << h;
        differs += unrelated.prepare(h).hash != a.hash;
        size_t p = SeenHashSet::part_of(a, parts);
        ASSERT_LT(p, parts);
        ++counts[p];
      }
      EXPECT_GT(differs, kHashes - 10) << "another seed mixes otherwise";
      for (size_t p = 0; p < parts; ++p) {
        EXPECT_NEAR(static_cast<double>(counts[p]), static_cast<double>(kHashes) / parts,
                    kHashes / parts * 0.15)
            << "shape " << shape << ", part " << p << " of " << parts;
      }
    }
  }
}

// The parts of a partition take their tables' memory from one source: together they leave at
// most one 2 MiB chunk part-used (each chunk a huge page, resident as a whole), not one per table.
TEST(SeenHashSet, PartsOfAPartitionFillChunksTogether) {
  constexpr size_t kChunk = size_t(2) << 20;
  SeenHashSet first;
  std::vector<std::unique_ptr<SeenHashSet>> parts;
  for (int p = 0; p < 7; ++p) parts.push_back(first.new_part());
  std::vector<SeenHashSet*> all = {&first};
  for (auto& p : parts) all.push_back(p.get());
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300'000; ++i) {  // about a dozen 64 KiB segments for each part
    std::string h = random_hex(rng, i % 2 ? 32 : 40, "0123456789ABCDEF");
    all[SeenHashSet::part_of(first.prepare(h), all.size())]->insert(h);
  }
  size_t held = 0;
  for (SeenHashSet* set : all) held += set->memory_bytes();
  EXPECT_GE(first.mapped_bytes(), held - held / 8);
  EXPECT_LE(first.mapped_bytes(), held + kChunk);
  SeenHashSet unrelated;
  EXPECT_EQ(unrelated.mapped_bytes(), 0u);
  for (SeenHashSet* set : all) EXPECT_EQ(set->mapped_bytes(), first.mapped_bytes());
}

}  // namespace
}  // namespace quorvane
