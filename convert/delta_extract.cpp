// Delta extraction (placeholder until the delta reader lands).
#include "convert/delta_extract.h"

#include "report/failure.h"

namespace quorvane {

ConversionSummary process_sql_delta(const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&) {
  throw RuntimeFailure("Delta SQL input is not supported by this build.");
}

uint64_t fast_line_count(const std::string&) { return 0; }

}  // namespace quorvane
