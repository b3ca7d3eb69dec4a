// The built executable exporting generated releases with several reading threads: the output
// and the log are those of the one-thread export, whatever the layout, format and thread count,
// and a damaged release fails the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "db/split/btree_walk.h"
#include "db/split/split_scan.h"
#include "db/export_query.h"
#include "db/split/scan_split.h"
#include "db/sqlite/sqlite_db.h"
#include "tests/db/generated_releases.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::TempDir;
using Msgs = std::vector<std::string>;

// Runs the built executable as a child process, first with one reading thread and then with more,
// and holds the later runs against the first. export_with turns a run into a value that can be
// compared: exit code, filtered log, and the output if there is one. The fixture generates four
// releases once and the tests share them, so a test that changes a release works on a copy. One
// test cuts the same releases by hand to show that there is something to divide among threads.
struct ExportRun {
  int exit_code;
  Msgs log;  // without the meter's "Processed" entries and with times cut off
  bool output_exists;
  std::string output;
};

ExportRun export_with(unsigned threads, const std::string& db, const std::string& out,
                const std::vector<std::string>& options) {
  // A file left by the previous run would make output_exists true for a run that wrote nothing, as
  // the tests use one output path for several runs.
  std::filesystem::remove(out);
  std::vector<std::string> args = {db, out};
  args.insert(args.end(), options.begin(), options.end());
  // The thread count goes in through the environment, so the arguments are the same for one thread
  // and for many.
  testing::RunResult r = testing::run_program(testing::quorvane_exe(), args, "",
                                              {"QUORVANE_THREADS=" + std::to_string(threads)});
  ExportRun run{r.exit_code, {}, testing::file_exists(out), ""};
  if (run.output_exists) run.output = testing::read_file(out);
  Msgs all = testing::log_messages(r.out);
  // The first two entries stay out of the comparison. With fewer than two, min makes the start
  // equal to the size and the log stays empty.
  for (size_t i = std::min<size_t>(2, all.size()); i < all.size(); ++i) {
    const std::string& m = all[i];
    if (m.rfind("Processed ", 0) == 0) continue;
    if (m.rfind("Start Time is: ", 0) == 0 || m.rfind("End Time is: ", 0) == 0) {
      // Cuts at the first colon, so "Start Time is: 10:15" becomes "Start Time is". The entry
      // keeps its place, and a start or end logged out of order still shows as a difference.
      run.log.push_back(m.substr(0, m.find(':')));
    } else {
      run.log.push_back(m);
    }
  }
  return run;
}

class ParallelExport : public testing::GeneratedReleases<40000, 5> {};

TEST_F(ParallelExport, WritesWhatOneThreadWrites) {
  struct Case {
    const char* kind;
    const char* layout;
    std::vector<std::string> options;
  } cases[] = {
      {"minimal", "key", {"md5", "text"}},
      {"minimal", "random", {"sha1", "json"}},
      {"minimal", "random", {"md5", "text", "--dedup"}},
      {"full", "key", {"md5", "json"}},
      {"full", "random", {"md5", "text"}},
      {"full", "random", {"sha1", "text", "--dedup"}},
      {"full", "key", {"md5", "json", "--dedup"}},
  };
  for (const Case& c : cases) {
    std::string db = release(c.kind, c.layout);
    std::string ext = c.options[1] == "json" ? ".json" : ".txt";
    std::string out = dir_->file("out" + ext);
    SCOPED_TRACE(fmt::format("{} {} {}", c.kind, c.layout, fmt::join(c.options, " ")));
    // The one-thread run is the reference for this case. Later runs write to the same path, so its
    // bytes are held in memory.
    ExportRun one = export_with(1, db, out, c.options);
    ASSERT_EQ(one.exit_code, 0);
    // Without a lower bound on the size, two exports that both wrote next to nothing would count
    // as equal.
    ASSERT_GT(one.output.size(), 100000u);
    for (unsigned threads : {2u, 5u}) {
      ExportRun many = export_with(threads, db, out, c.options);
      EXPECT_EQ(many.exit_code, 0) << threads;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both outputs, each over 100000
      // bytes.
      EXPECT_TRUE(many.output == one.output) << threads << " threads wrote other bytes";
      EXPECT_EQ(many.log, one.log) << threads;
    }
  }
}

// Values that are no plain hash, spread over the parts: a quote, a backslash, a control
// character, a line break (passed over, with the warning), text beyond ASCII, numbers and a
// blob. Each format and --dedup write and log them as one thread does.
TEST_F(ParallelExport, ValuesThatAreNoPlainHashAreWrittenAsOneThreadWritesThem) {
  std::string path = dir_->file("odd.db");
  std::filesystem::copy_file(release("minimal", "key"), path,
                             std::filesystem::copy_options::overwrite_existing);
  {
    // The inner scope closes this writing connection before the executable opens the file.
    SqliteConnection db(path, SqliteConnection::Access::kReadWrite);
    // The WHERE takes seven neighbouring rowids out of each thousand, so each such run meets every
    // branch of the CASE once: 1000 % 7 is 6 and gets the blob, 1001 gives A"B1001, 1002 gives
    // C\D1002. The branches for caf and the blob add no rowid, so their values repeat from one
    // thousand to the next and give --dedup equal values far apart.
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "UPDATE FILE SET md5 = CASE rowid % 7"
                           " WHEN 0 THEN 'A\"B' || rowid WHEN 1 THEN 'C\\D' || rowid"
                           " WHEN 2 THEN 'T' || char(9) || rowid"
                           " WHEN 3 THEN 'L' || char(13) || rowid WHEN 4 THEN 'caf' || char(233)"
                           " WHEN 5 THEN rowid ELSE x'00ff' END"
                           " WHERE rowid % 1000 < 7;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  for (const char* format : {"text", "json"}) {
    for (bool dedup : {false, true}) {
      std::vector<std::string> options = {"md5", format};
      if (dedup) options.push_back("--dedup");
      SCOPED_TRACE(fmt::format("{}", fmt::join(options, " ")));
      std::string out = dir_->file(std::string(format) == "json" ? "odd.json" : "odd.txt");
      ExportRun one = export_with(1, path, out, options);
      ASSERT_EQ(one.exit_code, 0);
      ASSERT_GT(one.output.size(), 100000u);
      // JSON escapes the quote with a backslash and text writes it bare, so the string looked for
      // depends on the format. Finding it proves that the odd values reached the output.
      EXPECT_NE(one.output.find(std::string(format) == "json" ? "A\\\"B" : "A\"B"),
                std::string::npos);
      // Shows that the one-thread log holds the warning, so the log comparison below covers it
      // too.
      EXPECT_TRUE(std::any_of(one.log.begin(), one.log.end(), [](const std::string& m) {
        return m.rfind("Passed over ", 0) == 0;
      }));
      ExportRun many = export_with(5, path, out, options);
      EXPECT_EQ(many.exit_code, 0);
      EXPECT_TRUE(many.output == one.output) << "5 threads wrote other bytes";
      EXPECT_EQ(many.log, one.log);
    }
  }
}

// These releases are large enough to be cut: otherwise the test above compares one thread
// with itself.
TEST_F(ParallelExport, TheReleasesAreCutIntoManyParts) {
  for (const char* kind : {"minimal", "full"}) {
    std::string path = release(kind, "random");
    SqliteConnection db(path, SqliteConnection::Access::kImmutable);
    ExportQuery q = choose_export_query(db.get(), std::string(kind) == "minimal" ? "DISTINCT_HASH" : "FILE", 2, false);
    std::optional<ScanSplit> split = plan_scan_split(db.get(), q);
    ASSERT_TRUE(split.has_value()) << kind;
    std::unique_ptr<platform::ReadFile> file = platform::Env::system().open_read(path);
    ASSERT_TRUE(file);
    BtreeWalk walk(*file, split->root, !split->by_rowid);
    size_t parts = 0;
    PartLeaves stretch;
    while (walk.next(128, &stretch)) ++parts;
    EXPECT_GE(parts, 3u) << kind;
  }
}

// A page damaged in the middle of the scan: a leaf (SQLite meets it in a later part) or an
// interior page (the walk meets it too). Every thread count fails as one thread does.
TEST_F(ParallelExport, ADamagedPageFailsAsWithOneThread) {
  for (const char* kind : {"minimal", "full"}) {
    for (bool leaf : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", kind, leaf ? "leaf" : "interior page"));
      std::string path = dir_->file("damaged.db");
      std::filesystem::copy_file(release(kind, "random"), path,
                                 std::filesystem::copy_options::overwrite_existing);
      uint32_t page_size = 0, victim = 0;
      {
        SqliteConnection db(path, SqliteConnection::Access::kImmutable);
        ExportQuery q = choose_export_query(
            db.get(), std::string(kind) == "minimal" ? "DISTINCT_HASH" : "FILE", 2, false);
        std::optional<ScanSplit> split = plan_scan_split(db.get(), q);
        ASSERT_TRUE(split.has_value());
        std::unique_ptr<platform::ReadFile> file = platform::Env::system().open_read(path);
        ASSERT_TRUE(file);
        BtreeWalk walk(*file, split->root, !split->by_rowid);
        std::vector<uint32_t> leaves;
        PartLeaves stretch;
        while (walk.next(1, &stretch)) {
          leaves.insert(leaves.end(), stretch.leaves.begin(), stretch.leaves.end());
        }
        ASSERT_GT(leaves.size(), 100u);
        page_size = walk.page_size();
        victim = leaves[leaves.size() * 2 / 3];
        if (!leaf) {
          // An interior page below the root, two thirds into the file's list of them.
          SqliteStatement interior(
              db.get(), fmt::format("SELECT pageno FROM dbstat WHERE pagetype = 'internal' AND "
                                    "pageno <> {0} AND name = (SELECT name FROM sqlite_schema "
                                    "WHERE rootpage = {0}) ORDER BY path;",
                                    split->root));
          std::vector<uint32_t> pages;
          while (interior.step()) pages.push_back(sqlite3_column_int(interior.get(), 0));
          ASSERT_GT(pages.size(), 2u);
          victim = pages[pages.size() * 2 / 3];
        }
      }
      {
        // Page 1 holds the file header before the page's own header.
        int fd = ::open(path.c_str(), O_WRONLY);
        std::string junk(page_size, '\xEE');
        ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), off_t(victim - 1) * page_size),
                  static_cast<ssize_t>(junk.size()));
        ::close(fd);
      }
      std::string out = dir_->file("damaged.txt");
      ExportRun one = export_with(1, path, out, {"md5", "text"});
      ASSERT_NE(one.exit_code, 0);
      for (unsigned threads : {2u, 4u}) {
        ExportRun many = export_with(threads, path, out, {"md5", "text"});
        EXPECT_EQ(many.exit_code, one.exit_code) << threads;
        EXPECT_EQ(many.log, one.log) << threads;
        EXPECT_EQ(many.output_exists, one.output_exists) << threads;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
