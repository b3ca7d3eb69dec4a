// Schema-file resolution: candidate sibling names and the first one that exists.
#include "convert/input_source.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "util/ascii.h"
#include "report/run_log.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Every exact (letter-case sensitive) occurrence of `from` replaced by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// Every occurrence of `word` in any ASCII letter case replaced by `to`.
std::string replace_all_nocase(const std::string& s, std::string_view word, std::string_view to) {
  std::string low = ascii_lower(s);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = low.find(word, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + word.size();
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

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string absolute_normal_path(const std::string& path) {
  std::error_code ec;
  fs::path p(path);
  if (!p.is_absolute()) {
    fs::path cwd = fs::current_path(ec);
    p = ec ? p : cwd / p;
  }
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

SchemaCandidates schema_sibling_candidates(const std::string& base) {
  SchemaCandidates c;
  size_t cut = schema_suffix_length(base);
  std::string candidate_db = cut ? base.substr(0, base.size() - cut) + ".db" : base;
  std::string stem = cut ? base.substr(0, base.size() - cut) + base.substr(base.size() - 4) : base;
  std::string alt_db = replace_all(stem, ".sql", ".db");
  c.databases = {candidate_db, alt_db};
  for (const std::string& d : {replace_all(stem, ".sql", "_delta.sql"),
                               replace_all(stem, ".sql", ".delta.sql"),
                               replace_all(stem, ".sql", "-delta.sql"),
                               replace_all_nocase(base, "schema", "delta")}) {
    if (std::find(c.deltas.begin(), c.deltas.end(), d) == c.deltas.end()) c.deltas.push_back(d);
  }
  return c;
}

std::optional<std::string> resolve_input_source(const std::string& input_path) {
  std::string p = absolute_normal_path(input_path);
  fs::path pp(p);
  fs::path folder = pp.parent_path();
  std::string base = pp.filename().string();
  std::string low = ascii_lower(base);

  std::error_code ec;
  if (ends_with_ignoring_case(base, ".db") && fs::exists(pp, ec)) {
    return p;
  }
  if (!ends_with_ignoring_case(base, ".sql")) return p;
  if (low.find("delta") != std::string::npos) return p;
  if (low.find("schema") == std::string::npos) return p;

  SchemaCandidates c = schema_sibling_candidates(base);
  for (const std::string& name : c.databases) {
    if (name == base) continue;
    fs::path cand = folder / name;
    if (names_regular_file(cand)) {
      log("Schema SQL provided; using sibling DB: " + cand.string());
      return cand.string();
    }
  }
  for (const std::string& name : c.deltas) {
    if (name == base) continue;
    fs::path cand = folder / name;
    if (names_regular_file(cand)) {
      log("Schema SQL provided; using sibling delta SQL: " + cand.string());
      return cand.string();
    }
  }
  return std::nullopt;
}

}  // namespace quorvane
