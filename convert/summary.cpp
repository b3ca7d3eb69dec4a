// Text form of the conversion summary.
#include "convert/summary.h"

#include <fmt/format.h>

namespace quorvane {

// Two factories each fill only their own mode's fields, leaving the rest at their defaults, and
// the mode string later picks which fields are printed.
ConversionSummary ConversionSummary::db(uint64_t exported, std::string view) {
  ConversionSummary s;
  s.mode = "db";
  s.exported = exported;
  s.view = std::move(view);
  return s;
}

ConversionSummary ConversionSummary::delta(uint64_t encountered, uint64_t unique) {
  ConversionSummary s;
  s.mode = "delta";
  s.encountered = encountered;
  s.unique = unique;
  return s;
}

std::string ConversionSummary::to_text() const {
  if (mode == "delta") {
    // In fmt, a doubled brace prints one literal brace.
    return fmt::format("{{'mode': 'delta', 'encountered': {}, 'unique': {}}}", encountered, unique);
  }
  // Any mode other than "delta", even an empty one, gets this form.
  return fmt::format("{{'mode': '{}', 'exported': {}, 'view': '{}'}}", mode, exported, view);
}

}  // namespace quorvane
