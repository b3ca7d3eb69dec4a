// Fuzz target: a whole delta file through the line reader. The first two bytes choose the
// chunk size and the read size, so chunk boundaries land everywhere. Every line must be
// well-formed UTF-8 without CR or LF, and the lines must not depend on where chunks end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/delta_reader.h"
#include "convert/utf8.h"

namespace {

std::vector<std::string> read_all(std::string_view input, size_t chunk, size_t max_read) {
  quorvane::MemoryByteSource source(input, max_read);
  quorvane::LineReader reader(source, chunk);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(&line)) {
    if (!quorvane::is_valid_utf8(line)) std::abort();
    if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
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
  // Line ends: LF, CR LF or a lone CR; text after the last one is one more line.
  size_t ends = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n' || (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] != '\n'))) {
      ++ends;
    }
  }
  bool tail = !input.empty() && input.back() != '\n' && input.back() != '\r';
  if (whole.size() != ends + (tail ? 1 : 0)) std::abort();
  return 0;
}
