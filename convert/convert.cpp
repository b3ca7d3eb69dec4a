// The conversion driver: validate, resolve, refuse an output that would destroy the input,
// then hand the input to the database export or the delta extraction by its header.
#include "convert/convert.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "convert/input_source.h"
#include "db/database_export.h"
#include "delta/delta_extract.h"
#include "output/output_format.h"
#include "platform/device_name.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/failure.h"
#include "util/ascii.h"
#include "util/hash_type.h"

namespace quorvane {

namespace {

std::string canonical_or_self(const std::string& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(platform::to_path(p), ec), ec);
  return ec ? absolute_normal_path(p) : platform::from_path(c);
}

// True when writing `output_path` would overwrite the input file (or, for a database, its
// journal, write-ahead log or shared-memory file), however either path is spelt.
bool output_overwrites_input(const std::string& input_path, const std::string& output_path) {
  std::string out = canonical_or_self(output_path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string in = input_path + suffix;
    if (canonical_or_self(in) == out || platform::same_file(in, output_path)) return true;
  }
  return false;
}

}  // namespace

std::string _ensure_output_extension(const std::string& output_path,
                                     const std::string& output_format) {
  std::string_view ext = output_format == "json" ? ".json" : ".txt";
  if (ends_with_ignoring_case(output_path, ext)) return output_path;
  return output_path + std::string(ext);
}

ConversionSummary convert_nsrl(const std::string& input_path_arg, const std::string& output_path,
                               std::string hash_type, std::string output_format, bool dedup,
                               const RunContext& run) {
  std::optional<HashType> hash = parse_hash_type(hash_type.empty() ? "md5" : hash_type);
  if (!hash) throw InvalidValueError("hash_type must be 'md5' or 'sha1'");
  std::optional<OutputFormat> format =
      parse_output_format(output_format.empty() ? "text" : output_format);
  if (!format) throw InvalidValueError("output_format must be 'text' or 'json'");
  // Such a name opens a device, not a file: the null device would swallow the list and report
  // success, the console or a port would take it or wait for ever.
  if (platform::is_reserved_device_name(output_path)) {
    throw InvalidValueError(fmt::format(
        "Output file name {} is a reserved device name on Windows: choose another name.",
        platform::from_path(platform::to_path(output_path).filename())));
  }

  std::optional<std::string> resolved = resolve_input_source(input_path_arg);
  if (!resolved) {
    throw FileNotFoundError(
        "Schema SQL provided but matching .db or *_delta.sql could not be found in the same "
        "folder.");
  }
  const std::string& input_path = *resolved;
  std::error_code ec;
  if (!std::filesystem::exists(platform::to_path(input_path), ec)) {
    throw FileNotFoundError("Input path does not exist: " + input_path);
  }
  // Nothing else stops an output path that names the input: the output is created while the
  // input is still being read, which would destroy the release.
  if (output_overwrites_input(input_path, output_path)) {
    throw RuntimeFailure("Refusing to write the output over the input file: " + output_path);
  }

  if (!is_sqlite_file(input_path)) {
    DeltaCounts counts = process_sql_delta(input_path, output_path, *hash, *format, run);
    return ConversionSummary::delta(counts.encountered, counts.unique);
  }
  DatabaseExport exported = export_database(input_path, output_path, *hash, *format, dedup, run);
  return ConversionSummary::db(exported.exported, exported.view);
}

}  // namespace quorvane
