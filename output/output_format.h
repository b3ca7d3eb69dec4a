// The two output formats, and the one place that picks the writer for a format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "output/hash_writer.h"
#include "util/ascii.h"
#include "util/hash_type.h"

namespace quorvane {

enum class OutputFormat { kText, kJson };

// "text" or "json" in any letter case; nothing for any other text.
inline std::optional<OutputFormat> parse_output_format(std::string_view name) {
  if (equals_ignoring_case(name, "text")) return OutputFormat::kText;
  if (equals_ignoring_case(name, "json")) return OutputFormat::kJson;
  return std::nullopt;
}

// Creates the (empty) output with `format`'s writer and returns body(writer); the concrete
// writer type spares the row loop a virtual call. `body` calls finish() when done.
template <class Body>
decltype(auto) with_hash_writer(OutputFormat format, const std::string& output_path,
                                HashType hash, const RunContext& run, Body&& body) {
  if (format == OutputFormat::kJson) {
    JsonMediaWriter writer(output_path, std::string(hash_json_key(hash)), run);
    return body(writer);
  }
  TextHashWriter writer(output_path, run);
  return body(writer);
}

}  // namespace quorvane
