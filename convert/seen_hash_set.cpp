// Packed hash keys and the arena behind the exact fallback.
#include "convert/seen_hash_set.h"

#include <cstring>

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

}  // namespace

template <size_t N>
bool SeenHashSet::pack(std::string_view hex, Packed<N>* out) {
  if (hex.size() != 2 * N) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(hex.data());
  int bad = 0;
  for (size_t i = 0; i < N; ++i) {
    int hi = kHexValue[p[2 * i]];
    int lo = kHexValue[p[2 * i + 1]];
    bad |= hi | lo;  // negative if either is not a digit
    out->bytes[i] = static_cast<uint8_t>((hi << 4) | (lo & 0xF));
  }
  return bad >= 0;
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

bool SeenHashSet::insert(std::string_view hash) {
  Md5 md5;
  if (pack(hash, &md5)) return md5_.insert(md5).second;
  Sha1 sha1;
  if (pack(hash, &sha1)) return sha1_.insert(sha1).second;
  if (other_.contains(hash)) return false;
  other_.insert(store(hash));
  return true;
}

bool SeenHashSet::contains(std::string_view hash) const {
  Md5 md5;
  if (pack(hash, &md5)) return md5_.contains(md5);
  Sha1 sha1;
  if (pack(hash, &sha1)) return sha1_.contains(sha1);
  return other_.contains(hash);
}

size_t SeenHashSet::memory_bytes() const {
  // A flat table holds one slot and one control byte per capacity entry (plus a group's
  // worth of cloned control bytes).
  auto table = [](size_t capacity, size_t slot) {
    return capacity == 0 ? 0 : capacity * (slot + 1) + 16;
  };
  return table(md5_.capacity(), sizeof(Md5)) + table(sha1_.capacity(), sizeof(Sha1)) +
         table(other_.capacity(), sizeof(std::string_view)) + block_bytes_ +
         blocks_.capacity() * sizeof(blocks_[0]);
}

}  // namespace quorvane
