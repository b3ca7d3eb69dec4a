// Files that change under the program, end to end: the release database cut short, extended
// or replaced while it is being exported, a delta cut short, extended or replaced once its
// lines are counted, and the output folder removed during the run. The run is frozen (SIGSTOP)
// once its first output has reached the disk, or held at a log entry, the file is changed,
// and the run goes on: no timing decides what the program meets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 200,000 hashes: a text list flushes its first MiB at about 32,000 lines, while most of the
// table's pages are still to be read.
constexpr int kRows = 200000;
constexpr int kCostBytes = 2000;

enum class Change { kTruncate, kExtend, kReplace, kRemoveOutputFolder };

struct ChangeCase {
  const char* name;
  Change change;
  const char* format;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Size of the output, or of the hidden JSON document beside it, in `folder`.
uintmax_t output_bytes(const std::string& folder) {
  uintmax_t most = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("out.", 0) == 0 || name.rfind(".out.", 0) == 0) {
      most = std::max(most, e.file_size(ec));
    }
  }
  return most;
}

class ChangingFiles : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangingFiles, NeverCrashNorTearALine) {
  const ChangeCase& c = GetParam();
  if (c.change == Change::kTruncate) {
    SKIP_ON_WINDOWS_BUILD("a release cut by another program under wine is read on without "
                          "an error; what Windows itself does needs a Windows machine");
  }
  if (c.change == Change::kRemoveOutputFolder) {
    SKIP_ON_WINDOWS_BUILD("Windows keeps a folder from being removed while a file in it is "
                          "open; wine, on Linux, does not see the removal");
  }
  bool json = std::string(c.format) == "json";
  TempDir dir;
  std::string db = dir.file("RDS_minimal.db");
  make_paced_release(db, kRows, kCostBytes);
  std::string folder = dir.file("lists");
  fs::create_directory(folder);
  std::string out = std::string("lists/out.") + (json ? "json" : "txt");

  Child child(quorvane_exe(), {db, out, "md5", c.format}, dir.path());
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  // Looked at once a turn: a second look may fall on the moment a JSON list is renamed.
  uintmax_t written = 0;
  while ((written = output_bytes(folder)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(written, 0u) << "no output within the hang guard";
  ASSERT_TRUE(child.freeze()) << "the run ended before the change: make the release larger";
  switch (c.change) {
    case Change::kTruncate:
      fs::resize_file(db, fs::file_size(db) / 2);
      break;
    case Change::kExtend: {
      std::string tail(1 << 20, '\x5a');
      FILE* f = std::fopen(db.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fwrite(tail.data(), 1, tail.size(), f);
      std::fclose(f);
      break;
    }
    case Change::kReplace:
      make_minimal_release(dir.file("other.db"), 10);
      fs::rename(dir.file("other.db"), db);
      break;
    case Change::kRemoveOutputFolder:
      fs::remove_all(folder);
      break;
  }
  child.signal(SIGCONT);
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  ASSERT_TRUE(run.ended);

  switch (c.change) {
    case Change::kTruncate:
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"RDS_minimal.db", "lists"}));
      expect_failed_cleanly(run, "database disk image is malformed", folder, dir.file(out), json);
      if (!json) {
        std::string text = read_file(dir.file(out));
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "the list ends inside a line";
        EXPECT_EQ(md5_list(kRows).compare(0, text.size(), text), 0);
      }
      break;
    case Change::kExtend:
    case Change::kReplace:
      // The export goes on with the file it opened.
      EXPECT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
      if (json) {
        EXPECT_NE(read_file(dir.file(out)).find("\"MediaID\": 200000,"), std::string::npos);
      } else {
        EXPECT_EQ(read_file(dir.file(out)), md5_list(kRows));
      }
      break;
    case Change::kRemoveOutputFolder:
      expect_failed_cleanly(run,
                            "Output file removed while it was being written: '" + out + "'",
                            dir.path(), dir.file(out), json);
      EXPECT_FALSE(fs::exists(folder));
      break;
  }
}

// A delta of 120,000 distinct hashes (about 5 MB: two counting threads, ten stretches).
constexpr int kDeltaRows = 120000;

std::string delta_rows(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += fmt::format("INSERT INTO FILE(md5) VALUES('{:032X}');\n", i);
  return text;
}

std::string delta_list(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += fmt::format("{:032X}\n", i);
  return text;
}

class ChangingDelta : public ::testing::TestWithParam<ChangeCase> {};

// The delta is changed once its line feeds are counted and before its lines are read: the run
// is held at the log entry of the count (a standard output that takes every entry before it
// and not that one), the file is changed, and the run goes on once its output is read. A delta
// cut short or extended then fails the run, named with both sizes; a delta replaced by another
// file is read whole from the file opened, as the database export reads its release.
TEST_P(ChangingDelta, ChangedAfterTheCountFailsOrReadsTheFileOpened) {
  const ChangeCase& c = GetParam();
  SKIP_ON_WINDOWS_BUILD("the run is held through a Linux pipe of one page and its reads "
                        "counted in /proc; wine reads files on its own");
  bool json = std::string(c.format) == "json";
  TempDir dir;
  std::string delta = dir.file("delta.sql");
  write_file(delta, delta_rows(0, kDeltaRows));
  const uintmax_t size = fs::file_size(delta);
  std::string out = std::string("out.") + (json ? "json" : "txt");
  std::vector<std::string> args = {delta, out, "md5", c.format};

  // Where the count's entry begins on standard output: every entry before it is of fixed width.
  BoundedRun dry = run_bounded(args, dir.path());
  ASSERT_EQ(dry.r.exit_code, 0) << dry.r.out << dry.r.err;
  size_t before = dry.r.out.find("Estimated progress total from file line count");
  ASSERT_NE(before, std::string::npos) << dry.r.out;
  before = dry.r.out.rfind('\n', before) + 1;
  fs::remove(dir.file(out));

  Child child(quorvane_exe(), args, dir.path(), Child::Stdout::kCaptured, {}, before + 16);
  // Once the count has read the whole delta, the run waits on its entry until its output is
  // read.
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (child.bytes_read() < size && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(child.bytes_read(), size) << "the count did not read the delta";
  uintmax_t changed = size;
  switch (c.change) {
    case Change::kTruncate:
      changed = size / 3;
      fs::resize_file(delta, changed);
      break;
    case Change::kExtend: {
      std::string more = delta_rows(kDeltaRows, kDeltaRows + 1000);
      changed = size + more.size();
      FILE* f = std::fopen(delta.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fwrite(more.data(), 1, more.size(), f);
      std::fclose(f);
      break;
    }
    case Change::kReplace:
      write_file(dir.file("other.sql"), delta_rows(kDeltaRows, kDeltaRows + 10));
      fs::rename(dir.file("other.sql"), delta);
      break;
    case Change::kRemoveOutputFolder:
      FAIL() << "not a change of the delta";
  }
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  ASSERT_TRUE(run.ended);

  if (c.change == Change::kReplace) {
    EXPECT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    std::string summary =
        fmt::format("Summary: {{'mode': 'delta', 'encountered': {0}, 'unique': {0}}}", kDeltaRows);
    EXPECT_NE(run.r.out.find(summary), std::string::npos) << run.r.out;
    if (json) {
      EXPECT_NE(read_file(dir.file(out)).find(fmt::format("\"MediaID\": {},", kDeltaRows)),
                std::string::npos);
    } else {
      EXPECT_EQ(read_file(dir.file(out)), delta_list(0, kDeltaRows));
    }
    return;
  }
  expect_failed_cleanly(run,
                        fmt::format("The delta file changed while it was being read ({} bytes "
                                    "when opened, {} at the end): '{}'",
                                    size, changed, shown_path(delta)),
                        dir.path(), dir.file(out), json);
  for (const char* done : {"Processing complete", "Delta extraction complete"}) {
    EXPECT_EQ(run.r.out.find(done), std::string::npos) << run.r.out;
  }
  if (!json) {
    std::string text = read_file(dir.file(out));
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the list ends inside a line";
    EXPECT_EQ(delta_list(0, kDeltaRows).compare(0, text.size(), text), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangingDelta,
    ::testing::Values(ChangeCase{"TruncatedText", Change::kTruncate, "text"},
                      ChangeCase{"TruncatedJson", Change::kTruncate, "json"},
                      ChangeCase{"ExtendedText", Change::kExtend, "text"},
                      ChangeCase{"ReplacedText", Change::kReplace, "text"},
                      ChangeCase{"ReplacedJson", Change::kReplace, "json"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangingFiles,
    ::testing::Values(ChangeCase{"TruncatedText", Change::kTruncate, "text"},
                      ChangeCase{"TruncatedJson", Change::kTruncate, "json"},
                      ChangeCase{"ExtendedText", Change::kExtend, "text"},
                      ChangeCase{"ReplacedText", Change::kReplace, "text"},
                      ChangeCase{"ReplacedJson", Change::kReplace, "json"},
                      ChangeCase{"OutputFolderRemovedText", Change::kRemoveOutputFolder, "text"},
                      ChangeCase{"OutputFolderRemovedJson", Change::kRemoveOutputFolder, "json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
