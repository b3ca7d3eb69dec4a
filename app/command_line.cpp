// Command-line entry: argument split, defaults, validation messages, run entries, exit codes.
#include "app/command_line.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "convert/convert.h"
#include "output/output_format.h"
#include "report/run_log.h"
#include "util/ascii.h"
#include "util/hash_type.h"

namespace quorvane {

// Turns an argument vector into one conversion run and an exit code. Arguments are split into
// flags and positionals, then checked in order: count, hash type, output format. The first failed
// check logs an error, prints the usage and returns before any conversion starts. Only then is the
// output path adjusted and the conversion run, with its outcome logged.
void print_usage() {
  log("Usage:");
  log(fmt::format("\n{} [input source] [output file] [hash_type] [output_format] [--dedup]",
                  PROGRAM_COMMAND));
  log("input source can be an NSRL .db (SQLite) OR an NSRL delta .sql file.");
  log("hash_type is optional, can be 'md5' (default) or 'sha1'.");
  log("output_format is optional, can be 'text' (default) or 'json'(ProjectVIC).");
  log("--dedup is optional: Forces deduplication on FULL NSRL .db files only. Minimal .db and "
      "delta .sql sources are always deduplicated.");
  log("\nIf run with no CLI arguments, the GUI will launch.");
}

int main(const std::vector<std::string>& argv, StopToken stop) {
  // Flags may stand anywhere after the program name and match in any case, since they are
  // lowercased here. An empty argument stays positional.
  std::set<std::string> flags;
  std::vector<std::string> pos;
  if (!argv.empty()) pos.push_back(argv[0]);
  for (size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i].empty() && argv[i][0] == '-') {
      flags.insert(ascii_lower(argv[i]));
    } else {
      pos.push_back(argv[i]);
    }
  }
  bool dedup_enabled = flags.count("--dedup") || flags.count("-d");
  // pos[0] is the program name and is not counted: "quorvane in.db --dedup out.txt" leaves three
  // entries in pos, so n is 2.
  size_t n = pos.empty() ? 0 : pos.size() - 1;
  if (n < 2 || n > 4) {
    log(fmt::format("{} arguments given, 2 to 4 expected (plus optional flags)", n), Level::Error);
    print_usage();
    return EXIT_USAGE;
  }
  const std::string& input_path = pos[1];
  std::string output_path = pos[2];
  std::string hash_type = ascii_lower(n >= 3 ? pos[3] : "md5");
  if (!parse_hash_type(hash_type)) {
    log("Invalid hash type specified. Use 'md5' or 'sha1'.", Level::Error);
    print_usage();
    return EXIT_USAGE;
  }
  // Positions are fixed, so a format can only be given after an explicit hash type.
  std::string output_format = ascii_lower(n == 4 ? pos[4] : "text");
  if (!parse_output_format(output_format)) {
    log("Invalid output format specified. Use 'text' or 'json'.", Level::Error);
    print_usage();
    return EXIT_USAGE;
  }
  output_path = _ensure_output_extension(output_path, output_format);

  log("Hash Format Selected: " + hash_type);
  log(std::string("Dedup Enabled: ") + (dedup_enabled ? "True" : "False"));
  print_time("Start Time is:");
  try {
    // The lambda is called on the spot to build a context in which only the stop token is set.
    ConversionSummary summary =
        convert_nsrl(input_path, output_path, hash_type, output_format, dedup_enabled, [&] {
          RunContext run;
          run.stop = stop;
          return run;
        }());
    print_time("End Time is:");
    log("Output written: " + output_path);
    log("Summary: " + summary.to_text());
    return EXIT_OK;
  } catch (const std::exception& e) {
    log(std::string("Unexpected error: ") + e.what(), Level::Error);
    log_failure_details("Unexpected error details", e);
    // The program entry turns this code into 128 plus the signal number when a stop signal
    // arrived.
    return EXIT_CONVERSION_FAILED;
  }
}

}  // namespace quorvane
