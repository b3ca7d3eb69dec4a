// Fuzz target: any value text through split_sql_csv_values. Besides the sanitizers' checks:
// the values together are never longer than the text, and a text of separators alone has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delta/insert_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values = quorvane::split_sql_csv_values(text);
  size_t total = 0;
  for (const std::string& v : values) total += v.size();
  if (total > size) std::abort();
  if (text.find_first_not_of(" \t\r\n,") == std::string_view::npos && !values.empty()) std::abort();
  return 0;
}
