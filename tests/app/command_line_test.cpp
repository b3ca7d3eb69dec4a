// The command line: extension rule, argument counting, validation order, exit codes.
#include "app/command_line.h"
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::log_levels;
using testing::log_messages;
using testing::run_quorvane;
using testing::TempDir;
using Msgs = std::vector<std::string>;

TEST(EnsureOutputExtension, AppendsOnlyWhenMissing) {
  struct Case {
    const char* path;
    const char* format;
    const char* expected;
  } cases[] = {
      {"out", "text", "out.txt"},         {"out.TXT", "text", "out.TXT"},
      {"Hashes.Json", "json", "Hashes.Json"}, {"out.json", "text", "out.json.txt"},
      {"out.txt", "json", "out.txt.json"}, {"out.db", "json", "out.db.json"},
      {"", "text", ".txt"},               {"out", "JSON", "out.txt"},
  };
  // The ending is compared with that of the wanted format alone, ignoring case: "out.TXT" stays,
  // while "out.json" as text becomes "out.json.txt". The format word itself is matched exactly, so
  // "JSON" is taken as text and gives "out.txt".
  for (const Case& c : cases) {
    EXPECT_EQ(_ensure_output_extension(c.path, c.format), c.expected) << c.path << " " << c.format;
  }
}

const Msgs kUsage = {
    "Usage:",
    "\nquorvane [input source] [output file] [hash_type] [output_format] [--dedup]",
    "input source can be an NSRL .db (SQLite) OR an NSRL delta .sql file.",
    "hash_type is optional, can be 'md5' (default) or 'sha1'.",
    "output_format is optional, can be 'text' (default) or 'json'(ProjectVIC).",
    "--dedup is optional: Forces deduplication on FULL NSRL .db files only. Minimal .db and "
    "delta .sql sources are always deduplicated.",
    "\nIf run with no CLI arguments, the GUI will launch.",
};

// Messages after the two set-up entries.
Msgs run_messages(const std::string& out) {
  Msgs all = log_messages(out);
  EXPECT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].rfind("Logging to: ", 0), 0u);
  // Spells out the banner built from the constants in report/version.h, so this line has to change
  // together with them.
  EXPECT_EQ(all[1], "Quorvane | Public 1.3 | Internal 1.4.7");
  return Msgs(all.begin() + 2, all.end());
}

TEST(CommandLineUsage, WrongArgumentCountsWriteTheErrorAndUsage) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--dedup"}, "0 arguments given, 2 to 4 expected (plus optional flags)"},
      {{"-"}, "0 arguments given, 2 to 4 expected (plus optional flags)"},
      {{"in.db"}, "1 arguments given, 2 to 4 expected (plus optional flags)"},
      {{"-x", "in.db", "-d"}, "1 arguments given, 2 to 4 expected (plus optional flags)"},
      {{"a", "b", "md5", "text", "e"}, "5 arguments given, 2 to 4 expected (plus optional flags)"},
      {{"a", "b", "sha256"}, "Invalid hash type specified. Use 'md5' or 'sha1'."},
      {{"a", "b", "sha256", "xml"}, "Invalid hash type specified. Use 'md5' or 'sha1'."},
      {{"a", "b", "SHA1", "xml"}, "Invalid output format specified. Use 'text' or 'json'."},
  };
  // The table also fixes the order of the checks. Words starting with a dash, even "-" alone, are
  // dropped before counting, so "-x in.db -d" counts as 1. The hash type is judged before the
  // format: "sha256 xml" reports the hash type, and "SHA1 xml" passes it and reports the format.
  for (const auto& c : cases) {
    auto r = run_quorvane(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2) << c.error;
    Msgs expected = {c.error};
    expected.insert(expected.end(), kUsage.begin(), kUsage.end());
    EXPECT_EQ(run_messages(r.out), expected);
    // The levels still include the two set-up entries, so index 2 belongs to the first message
    // that run_messages() returns.
    EXPECT_EQ(log_levels(r.out)[2], "ERROR");
    EXPECT_TRUE(testing::list_dir(dir.path()).empty()) << "nothing is written on a usage error";
  }
}

TEST(CommandLineRun, MissingInputFailsWithExitOneAndNoEndTime) {
  TempDir dir;
  // A flag may stand first and in capitals, and an unknown one is ignored. Four arguments remain,
  // and the hash type given as SHA1 is logged in lower case.
  auto r = run_quorvane({"-D", "nothing.db", "out", "SHA1", "JSON", "--verbose"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  Msgs msgs = run_messages(r.out);
  // Hash format, dedup, start time, error and details make five, which leaves no room for an end
  // time entry.
  ASSERT_EQ(msgs.size(), 5u) << r.out;
  EXPECT_EQ(msgs[0], "Hash Format Selected: sha1");
  EXPECT_EQ(msgs[1], "Dedup Enabled: True");
  EXPECT_EQ(msgs[2].rfind("Start Time is: ", 0), 0u);
  // The input is given relative to the working folder but reported as a resolved path, so links in
  // the temporary folder's own path must be resolved here too.
  std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(msgs[3], "Unexpected error: Input path does not exist: " +
                         testing::shown_path(real + "/nothing.db"));
  EXPECT_EQ(msgs[4].rfind("Unexpected error details\n", 0), 0u);
  EXPECT_NE(msgs[4].find("FileNotFoundError: Input path does not exist"), std::string::npos);
  EXPECT_EQ(log_levels(r.out)[5], "ERROR");
  EXPECT_EQ(log_levels(r.out)[6], "ERROR");
}

TEST(CommandLineRun, FlagsDoNotCountAndMisspeltOnesAreIgnored) {
  TempDir dir;
  // Without the two dashed words the arguments are input, output and "md5", so the run gets past
  // the usage checks and fails with 1, not 2. "--dedupe" must not switch dedup on.
  auto r = run_quorvane({"--dedupe", "nothing.db", "-q", "out.json", "md5"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  Msgs msgs = run_messages(r.out);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "Hash Format Selected: md5");
  EXPECT_EQ(msgs[1], "Dedup Enabled: False");
}

TEST(CommandLineRun, NoArgumentsNeverNeedsADisplayOnTheCommandLinePath) {
  // A lone flag is the command line, not the window: no display is touched.
  TempDir dir;
  // No display and an unknown Qt platform would make any attempt to start the window fail with a
  // message, so exit code 2 and an empty standard error show that none was made.
  auto r = testing::run_program(testing::quorvane_exe(), {"--dedup"}, dir.path(),
                                {"DISPLAY=", "QT_QPA_PLATFORM=nonexistent"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quorvane
