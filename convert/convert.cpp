// The conversion driver: validate, resolve, refuse an output that would destroy the input,
// then hand the input to the database export or the delta extraction by its header.
#include "convert/convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "convert/ascii.h"
#include "convert/database_export.h"
#include "convert/delta_extract.h"
#include "convert/input_source.h"
#include "report/failure.h"

namespace quorvane {

namespace {

bool same_entry(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string canonical_or_self(const std::string& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? absolute_normal_path(p) : c.string();
}

}  // namespace

bool output_overwrites_input(const std::string& input_path, const std::string& output_path) {
  std::string out = canonical_or_self(output_path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string in = input_path + suffix;
    if (canonical_or_self(in) == out || same_entry(in, output_path)) return true;
  }
  return false;
}

ConversionSummary convert_nsrl(const std::string& input_path_arg, const std::string& output_path,
                               std::string hash_type, std::string output_format, bool dedup) {
  hash_type = ascii_lower(hash_type.empty() ? "md5" : hash_type);
  output_format = ascii_lower(output_format.empty() ? "text" : output_format);
  if (hash_type != "md5" && hash_type != "sha1") {
    throw InvalidValueError("hash_type must be 'md5' or 'sha1'");
  }
  if (output_format != "text" && output_format != "json") {
    throw InvalidValueError("output_format must be 'text' or 'json'");
  }
  int hash_column = hash_type == "md5" ? 2 : 1;
  std::string hash_key = hash_type == "md5" ? "MD5" : "SHA1";

  std::optional<std::string> resolved = resolve_input_source(input_path_arg);
  if (!resolved) {
    throw FileNotFoundError(
        "Schema SQL provided but matching .db or *_delta.sql could not be found in the same "
        "folder.");
  }
  const std::string& input_path = *resolved;
  std::error_code ec;
  if (!std::filesystem::exists(input_path, ec)) {
    throw FileNotFoundError("Input path does not exist: " + input_path);
  }
  // Nothing else stops an output path that names the input: the output is created while the
  // input is still being read, which would destroy the release.
  if (output_overwrites_input(input_path, output_path)) {
    throw RuntimeFailure("Refusing to write the output over the input file: " + output_path);
  }

  if (!is_sqlite_file(input_path)) {
    return process_sql_delta(input_path, output_path, hash_type, output_format, hash_key);
  }
  return export_database(input_path, output_path, hash_column, hash_key, output_format, dedup);
}

}  // namespace quorvane
