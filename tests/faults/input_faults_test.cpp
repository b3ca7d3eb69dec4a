// Input faults, end to end on the built executable: inputs that are missing, unreadable or
// not files, damaged databases, databases locked by another process, and databases on
// read-only storage.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An input that cannot be converted: made by `make` in the folder, then converted with the
// run's working folder there. {in} in the message stands for the absolute input path.
struct UnusableInput {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the input path
  const char* message;
};

void PrintTo(const UnusableInput& c, std::ostream* os) { *os << c.name; }

std::string replace_in(std::string text, const std::string& path) {
  size_t at = text.find("{in}");
  if (at != std::string::npos) text.replace(at, 4, path);
  return text;
}

class UnusableInputs : public ::testing::TestWithParam<UnusableInput> {};

TEST_P(UnusableInputs, FailWithTheirMessageAndLeaveNoPartialOutput) {
  std::string name = GetParam().name;
  if (name == "Fifo" || name == "ReadFails") {
    SKIP_ON_WINDOWS_BUILD("a FIFO and /proc/self/mem are Linux files");
  }
  for (const char* format : {"text", "json"}) {
    TempDir dir;
    std::string input = GetParam().make(dir);
    std::string out = std::string("out.") + (std::string(format) == "json" ? "json" : "txt");
    BoundedRun run = run_bounded({input, out, "md5", format}, dir.path());
    expect_failed_cleanly(run, replace_in(GetParam().message, testing::shown_path(input)),
                          dir.path(), dir.file(out),
                          std::string(format) == "json");
    for (const std::string& m : log_messages(run.r.out)) {
      EXPECT_EQ(m.rfind("Processing complete", 0), std::string::npos) << m;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnusableInputs,
    ::testing::Values(
        UnusableInput{"Missing", [](const TempDir& d) { return d.file("gone.db"); },
                      "Input path does not exist: {in}"},
        // A link whose target vanished: what an input deleted after it was chosen looks like.
        UnusableInput{"DanglingLink",
                      [](const TempDir& d) {
                        fs::create_symlink(d.file("vanished.db"), d.file("link.db"));
                        return d.file("link.db");
                      },
                      "Input path does not exist: {in}"},
        UnusableInput{"Folder",
                      [](const TempDir& d) {
                        fs::create_directory(d.file("release.sql"));
                        return d.file("release.sql");
                      },
                      "[Errno 21] Is a directory: '{in}'"},
        // Nobody writes into the pipe: opening or reading it would block for ever.
        UnusableInput{"Fifo",
                      [](const TempDir& d) {
                        ::mkfifo(d.file("delta.sql").c_str(), 0600);
                        return d.file("delta.sql");
                      },
                      "Input is not a regular file (a pipe or device cannot be read as a delta "
                      "release): '{in}'"},
        // Root reads any file whatever its permission bits. The memory file of the converting
        // process itself is a regular file whose first bytes (address 0) are never mapped:
        // every read of them fails with EIO, as a file on a failing disk does.
        UnusableInput{"ReadFails", [](const TempDir&) { return std::string("/proc/self/mem"); },
                      "[Errno 5] Input/output error: '{in}'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A database that carries the SQLite header but whose pages are damaged.
struct DamagedDatabase {
  const char* name;
  std::function<void(const std::string&)> damage;
};

void PrintTo(const DamagedDatabase& c, std::ostream* os) { *os << c.name; }

class DamagedDatabases : public ::testing::TestWithParam<DamagedDatabase> {};

TEST_P(DamagedDatabases, FailWithSqlitesMessage) {
  TempDir dir;
  std::string db = dir.file("RDS_minimal.db");
  make_minimal_release(db, 5000);
  GetParam().damage(db);
  for (const char* format : {"text", "json"}) {
    std::string out = std::string("out.") + (std::string(format) == "json" ? "json" : "txt");
    BoundedRun run = run_bounded({db, out, "md5", format}, dir.path());
    expect_failed_cleanly(run, "database disk image is malformed", dir.path(), dir.file(out),
                          std::string(format) == "json");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Databases, DamagedDatabases,
    ::testing::Values(
        DamagedDatabase{"TruncatedToHalf",
                        [](const std::string& db) { fs::resize_file(db, fs::file_size(db) / 2); }},
        // 0xFF is no valid page type: SQLite finds the damage when the scan reaches these pages.
        DamagedDatabase{"GarbagePagesInTheMiddle", [](const std::string& db) {
                          std::string file = read_file(db);
                          size_t page = 4096, pages = file.size() / page;
                          std::fill(file.begin() + static_cast<long>(page * (pages / 2)),
                                    file.begin() + static_cast<long>(page * (pages / 2 + 8)),
                                    '\xff');
                          write_file(db, file);
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process's connection to a release database, holding a transaction open.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& db) {
    sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~OtherConnection() { sqlite3_close_v2(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << msg;
  }

 private:
  sqlite3* db_ = nullptr;
};

const char* kInsertUncommitted =
    "INSERT INTO FILE VALUES('S', 'H', 'UNCOMMITTED0000000000000000000000', '00', 'x', 1, 1);";

class LockedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.file("RDS_minimal.db");
    make_minimal_release(db_, 2000);
  }
  BoundedRun convert() { return run_bounded({db_, "out.txt"}, dir_.path()); }
  void expect_complete_list(const BoundedRun& run) {
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.r.exit_code, 0) << run.r.out;
    EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
  }
  TempDir dir_;
  std::string db_;
};

// A writer that holds the database's exclusive lock for good: the export waits a bounded time
// for it, then fails with SQLite's message.
TEST_F(LockedDatabase, HeldLockFailsWithoutHanging) {
  OtherConnection writer(db_);
  writer.exec("BEGIN EXCLUSIVE;");
  writer.exec(kInsertUncommitted);
  BoundedRun run = convert();
  expect_failed_cleanly(run, "database is locked", dir_.path(), dir_.file("out.txt"), false);
  EXPECT_FALSE(file_exists(dir_.file("out.txt")));
}

// A lock held for a moment (another program's short write) is waited for.
TEST_F(LockedDatabase, BriefLockIsWaitedFor) {
  OtherConnection writer(db_);
  writer.exec("BEGIN EXCLUSIVE;");
  Child child(quorvane_exe(), {db_, "out.txt"}, dir_.path());
  ASSERT_TRUE(child.wait_for_output("Opened database successfully", kHangGuard));
  std::this_thread::sleep_for(1s);
  writer.exec("ROLLBACK;");
  BoundedRun run;
  run.r = child.finish(kHangGuard, &run.ended);
  expect_complete_list(run);
}

// With write-ahead logging readers never wait for a writer: the export reads the committed
// rows while another connection holds an open write transaction.
TEST_F(LockedDatabase, WalDatabaseIsReadBesideAnOpenWriteTransaction) {
  {
    OtherConnection setup(db_);
    setup.exec("PRAGMA journal_mode = WAL;");
  }
  OtherConnection writer(db_);
  writer.exec("BEGIN IMMEDIATE;");
  writer.exec(kInsertUncommitted);
  BoundedRun run = convert();
  expect_complete_list(run);
  for (const std::string& level : log_levels(run.r.out)) EXPECT_EQ(level, "INFO") << run.r.out;
}

// A rollback-journal database with a pending write (RESERVED lock) can be read, but not
// switched to write-ahead logging: the switch is given up with its warning and the export
// reads the committed rows.
TEST_F(LockedDatabase, PendingWriteOnlyCostsTheJournalSwitch) {
  OtherConnection writer(db_);
  writer.exec("BEGIN IMMEDIATE;");
  writer.exec(kInsertUncommitted);
  BoundedRun run = convert();
  expect_complete_list(run);
  std::vector<std::string> msgs = log_messages(run.r.out);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                      "PRAGMA failed (pragma journal_mode = WAL;): database is locked"),
            msgs.end())
      << run.r.out;
}

// Release databases on storage that cannot take writes: write-protected (evidence media, a
// read-only share; root ignores permission bits, so a read-only tmpfs stands for both) or full.
class DatabaseStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.file("ro"));
    mount_ = std::make_unique<TmpfsMount>(dir_.file("ro"), "8m");
    if (!mount_->ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount_->error();
    db_ = dir_.file("ro/RDS_minimal.db");
  }
  void TearDown() override { mount_.reset(); }
  void protect() { ASSERT_TRUE(mount_->remount_read_only()); }
  BoundedRun convert(const char* format = "text") {
    std::string out = std::string("out.") + (std::string(format) == "json" ? "json" : "txt");
    return run_bounded({db_, out, "md5", format}, dir_.path());
  }
  std::vector<std::string> warnings(const RunResult& r) {
    std::vector<std::string> msgs = log_messages(r.out), levels = log_levels(r.out), w;
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (levels[i] == "WARNING") w.push_back(msgs[i]);
    }
    return w;
  }

  TempDir dir_;
  std::unique_ptr<TmpfsMount> mount_;
  std::string db_;
};

TEST_F(DatabaseStorage, ReadOnlyRollbackJournalDatabaseIsExportedWithTheSwitchWarning) {
  make_minimal_release(db_, 2000);
  std::string before = read_file(db_);
  protect();
  BoundedRun run = convert();
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
  EXPECT_EQ(warnings(run.r), std::vector<std::string>{
                                 "PRAGMA failed (pragma journal_mode = WAL;): attempt to write a "
                                 "readonly database"});
  EXPECT_EQ(read_file(db_), before);
}

// A release once exported here was switched to write-ahead logging (recorded in its header);
// a copy of it on read-only storage has no -wal and -shm files beside it and SQLite cannot
// create them. The database file then holds every committed row and is exported in full.
TEST_F(DatabaseStorage, ReadOnlyWalDatabaseWithoutItsSideFilesIsExportedInFull) {
  SKIP_ON_WINDOWS_BUILD(
      "read-only storage is a tmpfs mounted read-only, which wine reports as access denied");
  make_minimal_release(db_, 2000);
  {
    OtherConnection c(db_);
    c.exec("PRAGMA journal_mode = WAL;");
  }
  ASSERT_FALSE(file_exists(db_ + "-wal"));
  std::string before = read_file(db_);
  ASSERT_EQ(before[18], 2);
  protect();
  for (const char* format : {"text", "json"}) {
    BoundedRun run = convert(format);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
    std::vector<std::string> w = warnings(run.r);
    ASSERT_EQ(w.size(), 1u) << run.r.out;
    EXPECT_EQ(w[0],
              "Database in WAL mode on read-only storage without its -wal file: reading it as "
              "immutable");
  }
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
  std::string json = read_file(dir_.file("out.json"));
  EXPECT_NE(json.find("\"MediaID\": 2000,"), std::string::npos);
  EXPECT_EQ(read_file(db_), before);
}

// Rows committed into the write-ahead log but not yet copied into the database file: reading
// the file alone would silently miss them, so without the -shm file the export must fail.
TEST_F(DatabaseStorage, ReadOnlyWalDatabaseWithRowsOnlyInItsLogIsNeverExportedShort) {
  std::string work = dir_.file("work.db");
  make_minimal_release(work, 2000);
  {
    OtherConnection c(work);
    c.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    c.exec(kInsertUncommitted);  // committed, in the -wal file only
    fs::copy_file(work, db_);
    fs::copy_file(work + "-wal", db_ + "-wal");
  }
  protect();
  BoundedRun run = convert();
  expect_failed_cleanly(run, "unable to open database file", dir_.path(), dir_.file("out.txt"),
                        false);
  EXPECT_FALSE(file_exists(dir_.file("out.txt")));
}

// No room for the write-ahead log: the switch is given up with its warning, the export reads
// the database as it is and leaves it unchanged.
TEST_F(DatabaseStorage, FullDiskUnderTheDatabaseOnlyCostsTheJournalSwitch) {
  make_minimal_release(db_, 2000);
  std::string before = read_file(db_);
  fill_file_system(dir_.file("ro"));
  BoundedRun run = convert();
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
  EXPECT_EQ(read_file(dir_.file("out.txt")), md5_list(2000));
  EXPECT_EQ(warnings(run.r),
            std::vector<std::string>{
                "PRAGMA failed (pragma journal_mode = WAL;): database or disk is full"});
  EXPECT_EQ(read_file(db_), before);
  EXPECT_EQ(list_dir(dir_.file("ro")), (std::vector<std::string>{"RDS_minimal.db", "filler"}));
}

}  // namespace
}  // namespace quorvane::testing
