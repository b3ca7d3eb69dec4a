// The Windows build against this one: on the same generated releases, every output of the
// Windows executable (run through wine) is this build's output with CR LF line ends, and its
// log says the same. Runs only where the program under test is the Windows build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;

struct Conversion {
  std::string output;  // file name
  std::vector<std::string> options;
};

// The log's messages after the set-up entries, without the meter's progress entries and the
// clock.
std::vector<std::string> steps(const std::string& console) {
  std::vector<std::string> out;
  std::vector<std::string> all = testing::log_messages(console);
  for (size_t i = 2; i < all.size(); ++i) {
    const std::string& m = all[i];
    if (m.rfind("Processed ", 0) == 0) continue;
    out.push_back(m.rfind("Start Time is: ", 0) == 0 || m.rfind("End Time is: ", 0) == 0
                      ? m.substr(0, m.find(':'))
                      : m);
  }
  return out;
}

TEST(BuildsAgree, EveryReleaseKindAndFormatGivesTheSameListAndLog) {
  if (!testing::testing_windows_build()) {
    GTEST_SKIP() << "compares the Windows build with this build (QUORVANE_TEST_WINDOWS=1)";
  }
  TempDir dir;
  struct Release {
    const char* kind;
    const char* file;
    std::vector<Conversion> conversions;
  } releases[] = {
      {"minimal", "RDS_minimal.db", {{"m5.txt", {}}, {"s1.json", {"sha1", "json"}}}},
      {"full",
       "RDS_full.db",
       {{"all.txt", {}}, {"dd.txt", {"md5", "text", "--dedup"}}, {"dd.json", {"sha1", "json", "-d"}}}},
      {"delta", "RDS_delta.sql", {{"d5.txt", {}}, {"d1.json", {"sha1", "json"}}}},
      {"full-delta", "RDS_full_delta.sql", {{"f5.txt", {}}, {"f5.json", {"md5", "json"}}}},
  };
  for (const Release& r : releases) {
    std::string input = dir.file(r.file);
    testing::RunResult made = testing::run_program(
        GENRELEASE_EXE, {"--kind", r.kind, "--rows", "30000", "--seed", "7", "--out", input});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const Conversion& c : r.conversions) {
      std::vector<std::string> args = {input, dir.file("linux-" + c.output)};
      args.insert(args.end(), c.options.begin(), c.options.end());
      testing::RunResult linux_run = testing::run_program(QUORVANE_EXE, args);
      args[1] = dir.file("windows-" + c.output);
      testing::RunResult windows_run = testing::run_quorvane(args);
      ASSERT_EQ(linux_run.exit_code, 0) << linux_run.out << linux_run.err;
      ASSERT_EQ(windows_run.exit_code, 0) << windows_run.out << windows_run.err;

      std::string linux_list = testing::read_bytes(dir.file("linux-" + c.output));
      std::string windows_list = testing::read_bytes(dir.file("windows-" + c.output));
      ASSERT_GT(linux_list.size(), 100000u) << c.output;
      std::string expected;
      for (char ch : linux_list) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      EXPECT_TRUE(windows_list == expected) << r.kind << " " << c.output;

      std::vector<std::string> linux_steps = steps(linux_run.out);
      std::vector<std::string> windows_steps = steps(windows_run.out);
      ASSERT_EQ(linux_steps.size(), windows_steps.size()) << windows_run.out;
      for (size_t i = 0; i < linux_steps.size(); ++i) {
        // The output path is named as given; only the folder's spelling differs.
        if (linux_steps[i].rfind("Output written: ", 0) == 0) continue;
        EXPECT_EQ(windows_steps[i], linux_steps[i]) << r.kind << " " << c.output;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
