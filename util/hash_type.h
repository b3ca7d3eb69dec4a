// The hash a conversion takes from each record: its name, view column and JSON key.
#pragma once

#include <optional>
#include <string_view>

#include "util/ascii.h"

namespace quorvane {

enum class HashType { kMd5, kSha1 };

// "md5" or "sha1" in any letter case; nothing for any other text.
inline std::optional<HashType> parse_hash_type(std::string_view name) {
  if (equals_ignoring_case(name, "md5")) return HashType::kMd5;
  if (equals_ignoring_case(name, "sha1")) return HashType::kSha1;
  return std::nullopt;
}

// "md5" or "sha1": the column name of a delta's INSERT statements and the word users type.
constexpr std::string_view hash_type_name(HashType t) {
  return t == HashType::kMd5 ? "md5" : "sha1";
}

// Position of the hash in a row of a release's DISTINCT_HASH or FILE view, counting from 0.
constexpr int hash_view_column(HashType t) { return t == HashType::kMd5 ? 2 : 1; }

// "MD5" or "SHA1": the member of a JSON media item that carries the hash.
constexpr std::string_view hash_json_key(HashType t) {
  return t == HashType::kMd5 ? "MD5" : "SHA1";
}

}  // namespace quorvane
