// The record a finished conversion returns, and its text form "{'mode': 'db', ...}".
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

struct ConversionSummary {
  std::string mode;           // "db" or "delta"
  uint64_t exported = 0;      // db: hashes written, one per row read
  std::string view;           // db: "DISTINCT_HASH" or "FILE"
  uint64_t encountered = 0;   // delta: data lines that gave a non-empty hash
  uint64_t unique = 0;        // delta: distinct hashes written

  static ConversionSummary db(uint64_t exported, std::string view);
  static ConversionSummary delta(uint64_t encountered, uint64_t unique);

  // {'mode': 'db', 'exported': N, 'view': 'FILE'} or {'mode': 'delta', 'encountered': N, ...}
  std::string to_text() const;
};

}  // namespace quorvane
