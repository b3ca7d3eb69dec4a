// Fuzz target: any line through the INSERT scanner, both entry points; the one-column lookup
// must agree with the full row for every key the row has and for the two hash names. The
// input, cut at its LFs, also goes through one InsertValueReader, which must answer like the
// lookup line by line, and a reader limited to the baseline instructions must answer the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delta/insert_parser.h"
#include "delta/simd_level.h"

namespace {

// The value under the first column `key` of `row`, or nullptr.
const std::string* find_column(const quorvane::InsertRow& row, std::string_view key) {
  for (const auto& [name, value] : row) {
    if (name == key) return &value;
  }
  return nullptr;
}

void check_agrees(std::string_view line, std::string_view key,
                  const std::optional<quorvane::InsertRow>& row) {
  std::string scratch;
  std::optional<std::string_view> got = quorvane::insert_line_value(line, key, scratch);
  const std::string* want = row ? find_column(*row, key) : nullptr;
  if (bool(got) != bool(want) || (got && *got != *want)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::optional<quorvane::InsertRow> row = quorvane::parse_insert_into_hash_line(line);
  if (row && row->empty()) std::abort();  // a column list always has a name
  check_agrees(line, "md5", row);
  check_agrees(line, "sha1", row);
  if (row) {
    for (const auto& entry : *row) check_agrees(line, entry.first, row);
  }
  quorvane::InsertValueReader md5("md5");
  quorvane::limit_simd_level(quorvane::SimdLevel::kBaseline);
  quorvane::InsertValueReader md5_baseline("md5");
  quorvane::limit_simd_level(quorvane::SimdLevel::kAvx2);
  for (size_t start = 0; start <= size;) {
    size_t end = line.find('\n', start);
    if (end == std::string_view::npos) end = size;
    std::string_view part = line.substr(start, end - start);
    std::string scratch;
    std::optional<std::string_view> want = quorvane::insert_line_value(part, "md5", scratch);
    std::optional<std::string_view> got = md5.value(part);
    if (bool(got) != bool(want) || (got && *got != *want)) std::abort();
    got = md5_baseline.value(part);
    if (bool(got) != bool(want) || (got && *got != *want)) std::abort();
    start = end + 1;
  }
  return 0;
}
