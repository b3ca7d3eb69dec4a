// A thread count in QUORVANE_THREADS that is no count from 1 to 64, end to end: the run warns
// once in its log, however many parts of the conversion read the setting, and converts as a
// run without the setting does.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

constexpr int kRows = 3000;

struct ThreadsCase {
  const char* name;
  const char* value;
  bool warned;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class ThreadSetting : public ::testing::TestWithParam<ThreadsCase> {};

// The entries about the setting, each with its level.
std::vector<std::string> setting_entries(const RunResult& r) {
  std::vector<std::string> msgs = log_messages(r.out), levels = log_levels(r.out), found;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (msgs[i].find("QUORVANE_THREADS") != std::string::npos) {
      found.push_back(levels[i] + " " + msgs[i]);
    }
  }
  return found;
}

TEST_P(ThreadSetting, IsWarnedOnceAndTheDefaultUsed) {
  const ThreadsCase& c = GetParam();
  TempDir dir;
  // The database export reads the setting for its readers; the delta for its line count and
  // again for its workers.
  std::string db = dir.file("RDS_minimal.db"), delta = dir.file("RDS_minimal_delta.sql");
  make_minimal_release(db, kRows);
  make_delta_release(delta, kRows);
  set_environment("QUORVANE_THREADS", nullptr);
  std::vector<std::string> expected;
  if (c.warned) {
    expected.push_back(std::string("WARNING QUORVANE_THREADS=") + c.value +
                       " is not a number from 1 to 64: using the default");
  }
  for (const std::string& input : {db, delta}) {
    for (const std::string format : {"text", "json"}) {
      SCOPED_TRACE(input + " " + format);
      std::string ext = format == "json" ? ".json" : ".txt";
      RunResult plain = run_program(quorvane_exe(), {input, "default" + ext, "md5", format},
                                    dir.path());
      ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
      EXPECT_EQ(setting_entries(plain), std::vector<std::string>{});
      RunResult set = run_program(quorvane_exe(), {input, "set" + ext, "md5", format},
                                  dir.path(), {std::string("QUORVANE_THREADS=") + c.value});
      ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
      EXPECT_EQ(setting_entries(set), expected) << set.out;
      EXPECT_EQ(read_bytes(dir.file("set" + ext)), read_bytes(dir.file("default" + ext)));
      if (format == "text") EXPECT_EQ(read_file(dir.file("set" + ext)), md5_list(kRows));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadSetting,
    ::testing::Values(ThreadsCase{"Zero", "0", true}, ThreadsCase{"SixtyFive", "65", true},
                      ThreadsCase{"Word", "abc", true}, ThreadsCase{"Negative", "-3", true},
                      ThreadsCase{"TrailingLetter", "8x", true},
                      ThreadsCase{"Huge", "99999999999999999999", true},
                      ThreadsCase{"Empty", "", true},
                      // Counts in the range are taken as they are, without a word.
                      ThreadsCase{"One", "1", false}, ThreadsCase{"SixtyFour", "64", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
