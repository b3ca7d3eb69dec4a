// Faults injected through the Env, in process: real conversions (convert_nsrl) of generated
// releases whose output writes, closes and renames, thread starts and delta reads fail, come
// short, or meet a file that vanished or shrank. Each case asserts what the end-to-end fault
// tests assert of the same fault met on a real system (the failure's message, what is left at
// the output, the log), without a full device, a mount, root or a second process: so they
// also run where those cannot, the Windows build under wine included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "convert/convert.h"
#include "tests/faults/release_fixtures.h"
#include "tests/support/capture_log.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace quorvane::testing {
namespace {

using Op = FaultEnv::Op;

// More than one buffer of text: a list is written in several writes.
constexpr int kRows = 40000;

struct EnvCase {
  const char* name;
  bool delta;          // the input is a delta file, else a minimal release database
  const char* format;  // "text" or "json"
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<EnvCase>& info) { return info.param.name; }

// What a conversion did: its failure's message (empty: it succeeded) and its log entries.
struct Outcome {
  std::string error;
  std::vector<std::string> log;

  bool logged(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  }
};

class EnvFaults : public ::testing::TestWithParam<EnvCase> {
 protected:
  void SetUp() override {
    const EnvCase& c = GetParam();
    input_ = dir_.file(c.delta ? "RDS_minimal_delta.sql" : "RDS_minimal.db");
    if (c.delta) {
      make_delta_release(input_, kRows);
    } else {
      make_minimal_release(input_, kRows);
    }
    out_ = dir_.file(json() ? "out.json" : "out.txt");
  }

  bool json() const { return std::string(GetParam().format) == "json"; }

  // Converts the case's release to out_ through `env`.
  Outcome convert(FaultEnv& env) {
    CapturedLog log;
    Outcome o;
    RunContext run;
    run.env = &env;
    try {
      convert_nsrl(input_, out_, "md5", GetParam().format, false, run);
    } catch (const std::exception& e) {
      o.error = e.what();
      if (o.error.empty()) o.error = "(a failure without a message)";
    }
    o.log = log.messages();
    return o;
  }

  // The output of a conversion through the system's files, with a counting Env: the calls it
  // made are in `*counted`.
  std::string reference(FaultEnv* counted) {
    Outcome o = convert(*counted);
    EXPECT_EQ(o.error, "");
    std::string bytes = read_bytes(out_);
    std::remove(out_.c_str());
    return bytes;
  }

  // Files in the folder but the input: what a run left.
  std::vector<std::string> left() {
    std::vector<std::string> names = list_dir(dir_.path());
    std::erase(names, input_.substr(dir_.path().size() + 1));
    return names;
  }

  // The checks every failed conversion passes: the failure is the one expected, the meter
  // ended without its completion entry, and no temporary file is left. A JSON list leaves
  // nothing where there was nothing.
  void expect_failed_cleanly(const Outcome& o, const std::string& message) {
    EXPECT_EQ(o.error, message);
    EXPECT_FALSE(o.logged("Processing complete"));
    EXPECT_FALSE(o.logged("Delta extraction complete"));
    for (const std::string& name : left()) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << "temporary file left: " << name;
    }
    if (json()) EXPECT_EQ(left(), std::vector<std::string>{});
  }

  // A text list cut short keeps whole lines, all of them the list's first, and the log says
  // how many it holds.
  void expect_whole_lines_kept(const Outcome& o) {
    if (json()) return;
    std::string text = read_file(out_);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the list ends in the middle of a line";
    EXPECT_EQ(md5_list(kRows).compare(0, text.size(), text), 0);
    std::string entry = fmt::format("Failed: {} holds a partial list of {} hashes", out_,
                                    std::count(text.begin(), text.end(), '\n'));
    EXPECT_TRUE(o.logged(entry)) << entry;
  }

  TempDir dir_;
  std::string input_;
  std::string out_;
};

// The output's name, and the hidden JSON document's beside it; never the input's.
constexpr const char* kOutput = "out.";

TEST_P(EnvFaults, FullDiskOnALaterWriteFailsWithTheSystemsMessage) {
  FaultEnv env;
  env.fail_from(Op::kWrite, 2, ENOSPC, kOutput);
  Outcome o = convert(env);
  expect_failed_cleanly(o, "[Errno 28] No space left on device: '" + out_ + "'");
  expect_whole_lines_kept(o);
}

TEST_P(EnvFaults, FullDiskOnTheFirstWriteLeavesNoListLine) {
  FaultEnv env;
  env.fail(Op::kWrite, 1, ENOSPC, kOutput);
  Outcome o = convert(env);
  expect_failed_cleanly(o, "[Errno 28] No space left on device: '" + out_ + "'");
  if (!json()) {
    EXPECT_EQ(read_bytes(out_), "");
    EXPECT_TRUE(o.logged("Failed: " + out_ + " holds a partial list of 0 hashes"));
  }
}

// Write-back errors surface at the close: the last close of the output failing fails the run.
TEST_P(EnvFaults, FailedCloseFailsTheRun) {
  FaultEnv counting;
  reference(&counting);
  const int closes = counting.calls(Op::kClose);
  ASSERT_GE(closes, 1);
  FaultEnv env;
  env.fail(Op::kClose, closes, EIO, kOutput);
  Outcome o = convert(env);
  expect_failed_cleanly(o, "[Errno 5] Input/output error: '" + out_ + "'");
}

// The JSON document is renamed over the output at the end; a text list is written in place
// and never renamed, so a failing rename costs it nothing.
TEST_P(EnvFaults, FailedRenameOfTheJsonDocumentLeavesNoList) {
  FaultEnv env;
  env.fail(Op::kRename, 1, EIO);
  Outcome o = convert(env);
  if (!json()) {
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(read_file(out_), md5_list(kRows));
    EXPECT_EQ(env.calls(Op::kRename), 0);
    return;
  }
  expect_failed_cleanly(o, "[Errno 5] Input/output error: '" + out_ + "'");
  EXPECT_EQ(env.calls(Op::kRename), 1);
}

TEST_P(EnvFaults, ShortWritesWriteTheSameOutput) {
  FaultEnv counting;
  const std::string expected = reference(&counting);
  FaultEnv env;
  constexpr size_t kMostBytes = 4093;
  env.limit(Op::kWrite, kMostBytes, kOutput);
  Outcome o = convert(env);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(read_bytes(out_) == expected) << "the output differs";
  EXPECT_GE(static_cast<size_t>(env.calls(Op::kWrite)), expected.size() / kMostBytes);
}

// The output, or its folder, removed while it is written: what is written goes nowhere, and
// the run must fail naming the output rather than report a list that is nowhere.
TEST_P(EnvFaults, OutputRemovedWhileWrittenFailsNamingTheOutput) {
  FaultEnv env;
  env.vanish(kOutput, 1);
  Outcome o = convert(env);
  EXPECT_EQ(o.error, "Output file removed while it was being written: '" + out_ + "'");
  EXPECT_FALSE(o.logged("Processing complete"));
  EXPECT_FALSE(o.logged("Failed: ")) << "a list that is gone holds no partial list";
  for (const std::string& name : left()) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << "temporary file left: " << name;
  }
}

// Every thread refused: the work falls back to the converting thread, but the meter cannot, and
// it starts before the output is created.
TEST_P(EnvFaults, RefusedMeterThreadFailsBeforeTheOutputIsCreated) {
  FaultEnv env;
  env.fail_from(Op::kThread, 1, EAGAIN);
  Outcome o = convert(env);
  EXPECT_EQ(o.error,
            std::system_error(EAGAIN, std::generic_category(), "thread refused by the test").what());
  EXPECT_EQ(left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Conversions, EnvFaults,
                         ::testing::Values(EnvCase{"DatabaseText", false, "text"},
                                           EnvCase{"DatabaseJson", false, "json"},
                                           EnvCase{"DeltaText", true, "text"},
                                           EnvCase{"DeltaJson", true, "json"}),
                         case_name);

// The delta is read, and its helper threads started, through the Env of the run.
class DeltaEnvFaults : public EnvFaults {
 protected:
  uint64_t delta_size() { return read_bytes(input_).size(); }
};

// The delta's name only.
constexpr const char* kDelta = "delta.sql";

TEST_P(DeltaEnvFaults, ShortReadsGiveTheSameOutput) {
  FaultEnv counting;
  const std::string expected = reference(&counting);
  FaultEnv env;
  env.limit(Op::kRead, 1000, kDelta);
  Outcome o = convert(env);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(read_bytes(out_) == expected) << "the output differs";
  EXPECT_GE(static_cast<uint64_t>(env.calls(Op::kRead)), delta_size() / 1000)
      << "the delta is not read through the Env";
}

// Cut short after its first read: the extraction meets the shorter file, and the run fails
// naming both sizes, as when another program cuts the delta.
TEST_P(DeltaEnvFaults, ShrinkingWhileReadFailsNamingBothSizes) {
  const uint64_t size = delta_size();
  FaultEnv env;
  env.shrink(kDelta, size / 3, 1);
  Outcome o = convert(env);
  expect_failed_cleanly(o, fmt::format("The delta file changed while it was being read ({} "
                                       "bytes when opened, {} at the end): '{}'",
                                       size, size / 3, input_));
  if (!json()) {
    std::string text = read_file(out_);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the list ends inside a line";
    EXPECT_EQ(md5_list(kRows).compare(0, text.size(), text), 0);
  }
}

// Removed (or replaced) after its first read: the delta is read whole from the file opened,
// as the end-to-end case of a delta replaced during the run finds.
TEST_P(DeltaEnvFaults, VanishingWhileReadReadsTheFileOpened) {
  FaultEnv counting;
  const std::string expected = reference(&counting);
  FaultEnv env;
  env.vanish(kDelta, 1);
  Outcome o = convert(env);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(read_bytes(out_) == expected) << "the output differs";
  EXPECT_GT(env.calls(Op::kRead), 1) << "the delta is not read through the Env";
}

TEST_P(DeltaEnvFaults, ReadErrorFailsNamingTheDelta) {
  FaultEnv env;
  env.fail_from(Op::kRead, 3, EIO, kDelta);
  Outcome o = convert(env);
  expect_failed_cleanly(o, "[Errno 5] Input/output error: '" + input_ + "'");
}

// A helper thread the system refuses costs speed, never the output: every thread is refused in
// turn, and the output is the one of a run with all of them. The one refusal that fails the run
// is the meter's, which has no fallback, and it fails before any output exists.
TEST_P(DeltaEnvFaults, RefusedHelperThreadGivesTheSameOutput) {
  FaultEnv counting;
  const std::string expected = reference(&counting);
  const int threads = counting.calls(Op::kThread);
  ASSERT_GT(threads, 1) << "the delta's helper threads do not start through the Env";
  const std::string refused =
      std::system_error(EAGAIN, std::generic_category(), "thread refused by the test").what();
  int meter_refusals = 0;
  for (int n = 1; n <= threads; ++n) {
    SCOPED_TRACE(n);
    FaultEnv env;
    env.fail(Op::kThread, n, EAGAIN);
    Outcome o = convert(env);
    if (o.error == refused) {
      ++meter_refusals;
      EXPECT_EQ(left(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(read_bytes(out_) == expected) << "the output differs";
    std::remove(out_.c_str());
  }
  EXPECT_EQ(meter_refusals, 1);
}

INSTANTIATE_TEST_SUITE_P(Deltas, DeltaEnvFaults,
                         ::testing::Values(EnvCase{"Text", true, "text"},
                                           EnvCase{"Json", true, "json"}),
                         case_name);

}  // namespace
}  // namespace quorvane::testing
