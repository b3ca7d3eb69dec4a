// Input source resolution: a release's schema SQL file stands for the data file beside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The path to convert, made absolute and lexically normal; for a schema SQL file (a ".sql"
// name that contains "schema" and not "delta") the sibling database or delta file, or nullopt
// when there is none. Logs the replacement it makes. Never throws.
std::optional<std::string> resolve_input_source(const std::string& input_path);

// Candidate sibling names for a schema file named `base`, in the order they are tried:
// database candidates first, then delta candidates (repeats within the delta list removed).
struct SchemaCandidates {
  std::vector<std::string> databases;
  std::vector<std::string> deltas;
};
SchemaCandidates schema_sibling_candidates(const std::string& base);

// `path` made absolute and lexically normal, without a trailing separator.
std::string absolute_normal_path(const std::string& path);

}  // namespace quorvane
