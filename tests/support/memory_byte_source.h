// A text in memory as the delta line reader's byte source, for tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "delta/delta_reader.h"

namespace quorvane::testing {

// Delivers `data` at most `max_read` bytes per read, so tests can put block boundaries
// anywhere.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view data, size_t max_read = SIZE_MAX)
      : data_(data), max_read_(max_read == 0 ? 1 : max_read) {}
  size_t read(char* buf, size_t n) override {
    size_t take = std::min({n, max_read_, data_.size()});
    std::memcpy(buf, data_.data(), take);
    data_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view data_;  // what is still to be read
  size_t max_read_;
};

}  // namespace quorvane::testing
