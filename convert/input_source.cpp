// Schema-file resolution: candidate sibling names and the first one that exists.
#include "convert/input_source.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/file.h"
#include "platform/text.h"
#include "report/run_log.h"
#include "util/ascii.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Every occurrence of `from` replaced by `to`: exact, or in any ASCII letter case when
// `any_case` (`from` then in lower case).
std::string replace_all(const std::string& s, std::string_view from, std::string_view to,
                        bool any_case = false) {
  // Matching runs on the lowered copy while the output is cut from `s`. That works because ASCII
  // lowering keeps each byte at its position, so text outside the hits retains its own case.
  const std::string low = any_case ? ascii_lower(s) : std::string();
  const std::string& looked_in = any_case ? low : s;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = looked_in.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    // Continuing after the hit in the source means replacement text is never searched again.
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// Length of a final ".schema.sql", "_schema.sql" or "-schema.sql" (any case), or 0.
size_t schema_suffix_length(const std::string& base) {
  for (std::string_view suffix : {".schema.sql", "_schema.sql", "-schema.sql"}) {
    if (ends_with_ignoring_case(base, suffix)) return suffix.size();
  }
  return 0;
}

bool names_regular_file(const std::string& p) {
  platform::FileInfo info;
  return platform::path_info(p, &info) && info.type == platform::FileType::kRegular;
}

}  // namespace

std::string absolute_normal_path(const std::string& path) {
  std::error_code ec;
  fs::path p = platform::to_path(path);
  if (!p.is_absolute()) {
    fs::path cwd = fs::current_path(ec);
    // If the current directory cannot be read, the path stays relative instead of raising an
    // error.
    p = ec ? p : cwd / p;
  }
  // "folder/" names the folder: no trailing separator, but for the root's own ("/", "C:\").
  std::string s = platform::from_path(p.lexically_normal());
  // The minimum of 1 keeps "/" from being stripped to an empty string.
  size_t root = std::max<size_t>(1, p.root_name().empty() ? 1 : p.root_path().native().size());
  auto separator = [](char c) { return c == '/' || c == fs::path::preferred_separator; };
  while (s.size() > root && separator(s.back())) s.pop_back();
  return s;
}

SchemaCandidates schema_sibling_candidates(const std::string& base) {
  SchemaCandidates c;
  size_t cut = schema_suffix_length(base);
  // Without a schema suffix this is `base` itself, a name the caller skips.
  std::string candidate_db = cut ? base.substr(0, base.size() - cut) + ".db" : base;
  // The last four characters put the extension back in its own letter case: "rds_schema.sql" gives
  // "rds.sql".
  std::string stem = cut ? base.substr(0, base.size() - cut) + base.substr(base.size() - 4) : base;
  std::string alt_db = replace_all(stem, ".sql", ".db");
  c.databases = {candidate_db, alt_db};
  for (const std::string& d : {replace_all(stem, ".sql", "_delta.sql"),
                               replace_all(stem, ".sql", ".delta.sql"),
                               replace_all(stem, ".sql", "-delta.sql"),
                               replace_all(base, "schema", "delta", true)}) {
    // For "rds_schema.sql" the first and the last pattern both give "rds_delta.sql", which is kept
    // once, at its earlier place. "schema_v2.sql" has no suffix to cut, so there the last one adds
    // "delta_v2.sql".
    if (std::find(c.deltas.begin(), c.deltas.end(), d) == c.deltas.end()) c.deltas.push_back(d);
  }
  return c;
}

std::optional<std::string> resolve_input_source(const std::string& input_path) {
  std::string p = absolute_normal_path(input_path);
  fs::path pp = platform::to_path(p);
  fs::path folder = pp.parent_path();
  std::string base = platform::from_path(pp.filename());
  std::string low = ascii_lower(base);

  std::error_code ec;
  if (ends_with_ignoring_case(base, ".db") && fs::exists(pp, ec)) {
    return p;
  }
  if (!ends_with_ignoring_case(base, ".sql")) return p;
  // Tested before "schema", so a name holding both words, such as "schema_delta.sql", counts as
  // data and is returned as it is.
  if (low.find("delta") != std::string::npos) return p;
  if (low.find("schema") == std::string::npos) return p;

  SchemaCandidates c = schema_sibling_candidates(base);
  // The order sets the preference: a sibling database wins over a delta file. The pointers refer
  // into `c`, which must outlive the loop.
  const std::pair<const std::vector<std::string>*, const char*> kinds[] = {
      {&c.databases, "Schema SQL provided; using sibling DB: "},
      {&c.deltas, "Schema SQL provided; using sibling delta SQL: "}};
  for (const auto& [names, message] : kinds) {
    for (const std::string& name : *names) {
      // Without this the schema file, which may be among its own candidates, could be chosen as
      // its own data file.
      if (name == base) continue;
      std::string cand = platform::from_path(folder / platform::to_path(name));
      if (names_regular_file(cand)) {
        log(message + cand);
        return cand;
      }
    }
  }
  // Reached only for a schema file with no regular file under any candidate name.
  return std::nullopt;
}

}  // namespace quorvane
