// Fuzz target: a whole delta file through the line reader. The first two bytes choose the
// chunk size and the read size, so chunk boundaries land everywhere. Every line must be
// well-formed UTF-8 without LF, only INSERT lines may keep a CR (inside a quoted value), the
// lines must not depend on where chunks end, and a byte-order mark put before the text changes
// none of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "delta/delta_reader.h"
#include "tests/support/memory_byte_source.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace {

std::vector<std::string> read_all(std::string_view input, size_t chunk, size_t max_read) {
  quorvane::testing::MemoryByteSource source(input, max_read);
  quorvane::LineReader reader(source, chunk);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(&line)) {
    if (!quorvane::is_valid_utf8(line)) std::abort();
    if (line.find('\n') != std::string_view::npos) std::abort();
    if (line.find('\r') != std::string_view::npos &&
        line.substr(quorvane::skip_space(line, 0)).substr(0, 11) != "INSERT INTO") {
      std::abort();
    }
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t chunk = 1 + data[0] % 64;
  size_t max_read = 1 + data[1] % 16;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string> small = read_all(input, chunk, max_read);
  std::vector<std::string> whole = read_all(input, 1 << 16, SIZE_MAX);
  if (small != whole) std::abort();
  if (!input.starts_with("\xEF\xBB\xBF") &&
      read_all("\xEF\xBB\xBF" + std::string(input), chunk, max_read) != whole) {
    std::abort();
  }
  // Read in one chunk, the text gives the same lines, and the reader ends at its end.
  quorvane::testing::MemoryByteSource source(input);
  quorvane::LineReader at_once(source, input.size() + 1);
  std::vector<std::string> at_once_lines;
  std::string_view line;
  while (at_once.next(&line)) at_once_lines.emplace_back(line);
  if (at_once_lines != whole || at_once.offset() != input.size()) std::abort();
  // Every LF ends a line; a line never spans one.
  size_t lfs = static_cast<size_t>(std::count(input.begin(), input.end(), '\n'));
  if (whole.size() < lfs) std::abort();
  return 0;
}
