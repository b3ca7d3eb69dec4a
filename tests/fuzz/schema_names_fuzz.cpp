// Fuzz target: any file name through the schema-file sibling rules, checked against a second,
// independent reading of the same rules written with std::regex (slow but plainly correct),
// and any path through the absolute, lexically normal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "convert/input_source.h"

namespace {

std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t pos = 0, hit;
  while ((hit = s.find(from, pos)) != std::string::npos) {
    out += s.substr(pos, hit - pos) + to;
    pos = hit + from.size();
  }
  return out + s.substr(pos);
}

quorvane::SchemaCandidates reference(const std::string& base) {
  using std::regex;
  static const regex db_pattern(R"((\.schema|_schema|-schema)\.sql$)", regex::icase);
  static const regex stem_pattern(R"((\.schema|_schema|-schema)(?=\.sql$))", regex::icase);
  static const regex schema_word("schema", regex::icase);
  quorvane::SchemaCandidates c;
  std::string stem = std::regex_replace(base, stem_pattern, "");
  c.databases = {std::regex_replace(base, db_pattern, ".db"), replace_all(stem, ".sql", ".db")};
  for (const std::string& d :
       {replace_all(stem, ".sql", "_delta.sql"), replace_all(stem, ".sql", ".delta.sql"),
        replace_all(stem, ".sql", "-delta.sql"), std::regex_replace(base, schema_word, "delta")}) {
    bool seen = false;
    for (const std::string& e : c.deltas) seen = seen || e == d;
    if (!seen) c.deltas.push_back(d);
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;  // file names are short; std::regex is slow on long input
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;

  // A file name: no separator.
  std::string base = text;
  for (char& ch : base) {
    if (ch == '/') ch = '_';
  }
  quorvane::SchemaCandidates got = quorvane::schema_sibling_candidates(base);
  quorvane::SchemaCandidates want = reference(base);
  if (got.databases != want.databases || got.deltas != want.deltas) std::abort();
  for (const auto* list : {&got.databases, &got.deltas}) {
    for (const std::string& name : *list) {
      if (name.find('/') != std::string::npos) std::abort();  // a sibling, never elsewhere
    }
  }

  // A path: absolute, without "." or ".." components, repeated or trailing separators.
  std::string p = quorvane::absolute_normal_path(text);
  if (p.empty() || p[0] != '/') std::abort();
  if (p.size() > 1 && p.back() == '/') std::abort();
  if (p.find("//") != std::string::npos) std::abort();
  for (const char* bad : {"/./", "/../"}) {
    if ((p + "/").find(bad) != std::string::npos) std::abort();
  }
  return 0;
}
