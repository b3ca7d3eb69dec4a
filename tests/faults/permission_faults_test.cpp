// Permission faults, end to end as an examiner without root runs the program (as the
// unprivileged user 65534 where the suite runs as root): releases made read-only by their
// permission bits, output folders that take no new file, a shared sticky folder, folders for
// the run log that the user cannot write, and a program folder that several examiners share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "tests/faults/fault_support.h"
#include "tests/faults/release_fixtures.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 2000;

void set_mode(const std::string& path, unsigned mode) {
  fs::permissions(path, fs::perms(mode));
}

std::vector<std::string> warnings(const RunResult& r) {
  std::vector<std::string> msgs = log_messages(r.out), levels = log_levels(r.out), w;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (levels[i] == "WARNING") w.push_back(msgs[i]);
  }
  return w;
}

// A release folder and its database, owned by the examiner, with write bits taken away.
struct ReleaseCase {
  const char* name;
  bool wal;               // the release was switched to WAL mode by an earlier export
  bool file_writable;
  bool folder_writable;
  std::vector<std::string> warnings;  // exactly these, in order
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

const char* kImmutable =
    "Database in WAL mode that cannot be written here, without its -wal file: reading it as "
    "immutable";
const char* kNoWalSwitch =
    "PRAGMA failed (pragma journal_mode = WAL;): attempt to write a readonly database";

class ReadOnlyReleases : public ::testing::TestWithParam<ReleaseCase> {};

// Exported in full, the database left byte for byte as it was, and nothing new beside it.
TEST_P(ReadOnlyReleases, AreExportedInFullAndLeftAsTheyWere) {
  SKIP_ON_WINDOWS_BUILD(
      "permission bits and another user: wine runs only as the owner of its prefix, and "
      "Windows has access lists instead");
  const ReleaseCase& c = GetParam();
  TempDir dir;
  std::string exe = install_for_runner(dir);
  std::string rel = dir.file("release"), work = dir.file("work");
  fs::create_directory(rel);
  fs::create_directory(work);
  give_to_runner(work);
  std::string db = rel + "/RDS_minimal.db";
  make_minimal_release(db, kRows);
  if (c.wal) make_database(db, "PRAGMA journal_mode = WAL;");
  ASSERT_EQ(list_dir(rel), std::vector<std::string>{"RDS_minimal.db"});
  std::string before = read_file(db);
  give_to_runner(db);
  give_to_runner(rel);
  set_mode(db, c.file_writable ? 0644 : 0444);
  set_mode(rel, c.folder_writable ? 0755 : 0555);
  for (const char* format : {"text", "json"}) {
    std::string out = std::string("out.") + (std::string(format) == "json" ? "json" : "txt");
    BoundedRun run = run_as_runner(exe, {db, out, "md5", format}, work);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    EXPECT_EQ(warnings(run.r), c.warnings) << run.r.out;
    EXPECT_EQ(read_file(db), before) << format;
    EXPECT_EQ(list_dir(rel), std::vector<std::string>{"RDS_minimal.db"}) << format;
  }
  EXPECT_EQ(read_file(work + "/out.txt"), md5_list(kRows));
  EXPECT_NE(read_file(work + "/out.json").find("\"MediaID\": 2000,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, ReadOnlyReleases,
    ::testing::Values(
        ReleaseCase{"ReadOnlyFile", false, false, true, {kNoWalSwitch}},
        ReleaseCase{"ReadOnlyFileAndFolder", false, false, false, {kNoWalSwitch}},
        ReleaseCase{"WalReadOnlyFileAndFolder", true, false, false, {kImmutable}},
        // SQLite could create -wal and -shm files there: none may appear beside the evidence.
        ReleaseCase{"WalReadOnlyFileInWritableFolder", true, false, true, {kImmutable}},
        ReleaseCase{"WalReadOnlyFolder", true, true, false, {kImmutable}}),
    [](const auto& info) { return std::string(info.param.name); });

// The release with the file and folder still writable, for contrast: no warning at all.
TEST(ReadOnlyReleaseContrast, WritableWalReleaseNeedsNoWarning) {
  SKIP_ON_WINDOWS_BUILD(
      "permission bits and another user: wine runs only as the owner of its prefix, and "
      "Windows has access lists instead");
  TempDir dir;
  std::string exe = install_for_runner(dir);
  std::string db = dir.file("bin/RDS_minimal.db");
  make_minimal_release(db, kRows);
  make_database(db, "PRAGMA journal_mode = WAL;");
  give_to_runner(db);
  BoundedRun run = run_as_runner(exe, {db, "out.txt"}, dir.file("bin"));
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out;
  EXPECT_EQ(warnings(run.r), std::vector<std::string>{});
}

enum class Folder {
  kFileWritableFolderNot,  // the user may write the output file but create nothing beside it
  kStickyOtherUsersFile,   // a shared sticky folder holding another user's writable file
  kNotWritable,            // no output file, and the folder takes none
};

struct OutputCase {
  const char* name;
  Folder folder;
  const char* format;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputFolderPermissions : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFolderPermissions, WriteInPlaceOrFailNamingTheOutput) {
  SKIP_ON_WINDOWS_BUILD(
      "permission bits and another user: wine runs only as the owner of its prefix, and "
      "Windows has access lists instead");
  const OutputCase& c = GetParam();
  if (c.folder == Folder::kStickyOtherUsersFile && !running_as_root()) {
    GTEST_SKIP() << "another user's file needs root to set up";
  }
  bool json = std::string(c.format) == "json";
  TempDir dir;
  std::string exe = install_for_runner(dir);
  std::string db = dir.file("RDS_minimal.db");
  make_minimal_release(db, kRows);
  give_to_runner(db);
  std::string folder = dir.file("case");
  fs::create_directory(folder);
  std::string out = std::string("case/out.") + (json ? "json" : "txt");
  std::string out_path = dir.file(out);
  switch (c.folder) {
    case Folder::kFileWritableFolderNot:
      write_file(out_path, "previous list\n");
      give_to_runner(out_path);
      set_mode(out_path, 0644);
      set_mode(folder, running_as_root() ? 0755 : 0555);  // root's folder, or ours made 0555
      break;
    case Folder::kStickyOtherUsersFile:
      write_file(out_path, "previous list\n");
      set_mode(out_path, 0666);
      set_mode(folder, 01777);
      break;
    case Folder::kNotWritable:
      give_to_runner(folder);
      set_mode(folder, 0555);
      break;
  }
  BoundedRun run = run_as_runner(exe, {db, out, "md5", c.format}, dir.path());
  if (c.folder == Folder::kNotWritable) {
    expect_failed_cleanly(run, "[Errno 13] Permission denied: '" + out + "'", folder, out_path,
                          json);
    EXPECT_EQ(list_dir(folder), std::vector<std::string>{});
    return;
  }
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
  EXPECT_EQ(temp_files(folder), std::vector<std::string>{});
  EXPECT_EQ(list_dir(folder), std::vector<std::string>{json ? "out.json" : "out.txt"});
  std::string written = read_file(out_path);
  if (json) {
    EXPECT_EQ(written.rfind("{\n", 0), 0u);
    EXPECT_NE(written.find("\"MediaID\": 2000,"), std::string::npos);
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written.substr(written.size() - 4), "]\n}\n");
  } else {
    EXPECT_EQ(written, md5_list(kRows));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFolderPermissions,
    ::testing::Values(OutputCase{"FileWritableFolderNotText", Folder::kFileWritableFolderNot, "text"},
                      OutputCase{"FileWritableFolderNotJson", Folder::kFileWritableFolderNot, "json"},
                      OutputCase{"StickyOtherUsersFileText", Folder::kStickyOtherUsersFile, "text"},
                      OutputCase{"StickyOtherUsersFileJson", Folder::kStickyOtherUsersFile, "json"},
                      OutputCase{"NotWritableText", Folder::kNotWritable, "text"},
                      OutputCase{"NotWritableJson", Folder::kNotWritable, "json"}),
    [](const auto& info) { return std::string(info.param.name); });

// The run log goes beside the executable, or else in the working folder; when the user can
// write neither, start-up stops with a message on standard error, before anything is
// converted.
TEST(LogFolderPermissions, UnwritableLogFoldersStopStartUp) {
  SKIP_ON_WINDOWS_BUILD(
      "permission bits and another user: wine runs only as the owner of its prefix, and "
      "Windows has access lists instead");
  TempDir dir;
  std::string exe = install_for_runner(dir);
  std::string db = dir.file("RDS_minimal.db");
  make_minimal_release(db, 10);
  std::string work = dir.file("work");
  fs::create_directory(work);
  if (running_as_root()) {
    ASSERT_EQ(::lchown(dir.file("bin").c_str(), 0, 0), 0);  // work stays root's as well
  } else {
    set_mode(dir.file("bin"), 0555);
    set_mode(work, 0555);
  }
  BoundedRun run = run_as_runner(exe, {db, "out.txt"}, work);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.r.exit_code, 1);
  EXPECT_EQ(run.r.err.rfind("Quorvane: cannot set up the run log: [Errno 13] Permission denied: '" +
                                dir.file("bin/Tallyhash_"),
                            0),
            0u)
      << run.r.err;
  EXPECT_NE(run.r.err.find("'; nor in the current folder: [Errno 13] Permission denied: '" +
                           work + "/Tallyhash_"),
            std::string::npos)
      << run.r.err;
  EXPECT_EQ(run.r.out, "");
  EXPECT_EQ(list_dir(work), std::vector<std::string>{});
}

// A portable folder shared by the accounts of several examiners (one group, folder writable
// by it): the first run of the day creates the day's log there. With the usual umask (022)
// the log is the first user's alone, and a second user logs in the folder it works in
// instead, saying why; with a umask that lets the group write (002), the group's runs share
// the one log. Never is the log writable by users outside the group.
struct SharedFolderCase {
  const char* name;
  const char* umask;
  bool one_log;  // the second user appends to the first user's log
};

void PrintTo(const SharedFolderCase& c, std::ostream* os) { *os << c.name; }

class SharedProgramFolder : public ::testing::TestWithParam<SharedFolderCase> {};

constexpr unsigned kSecondUserId = 65533;
constexpr unsigned kExaminersGroup = kUnprivilegedId;

// Runs `exe` as user `uid` of the examiners' group, under `umask`, in `cwd`.
BoundedRun run_as_examiner(unsigned uid, const char* umask, const std::string& exe,
                           const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> cmd = {"--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(kExaminersGroup),
                                  "--clear-groups",
                                  "/bin/sh",
                                  "-c",
                                  "umask \"$0\" && exec \"$@\"",
                                  umask,
                                  exe};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return run_bounded(cmd, cwd, kHangGuard, "/usr/bin/setpriv");
}

std::string logging_to(const RunResult& r) {
  std::vector<std::string> msgs = log_messages(r.out);
  return !msgs.empty() && msgs[0].rfind("Logging to: ", 0) == 0 ? msgs[0].substr(12) : "";
}

size_t runs_in_log(const std::string& path) {
  std::vector<std::string> msgs = log_messages(read_file(path));
  return std::count_if(msgs.begin(), msgs.end(),
                       [](const std::string& m) { return m.rfind("Logging to: ", 0) == 0; });
}

TEST_P(SharedProgramFolder, EveryExaminerRunsAndKeepsALog) {
  SKIP_ON_WINDOWS_BUILD(
      "permission bits and other users: wine runs only as the owner of its prefix, and "
      "Windows has access lists instead");
  if (!running_as_root()) GTEST_SKIP() << "two other users need root to set up";
  const SharedFolderCase& c = GetParam();
  TempDir dir;
  set_mode(dir.path(), 0755);
  std::string bin = dir.file("bin");
  fs::create_directory(bin);
  ASSERT_EQ(::lchown(bin.c_str(), 0, kExaminersGroup), 0);
  set_mode(bin, 0775);
  std::string exe = bin + "/quorvane";
  fs::copy_file(quorvane_exe(), exe);
  set_mode(exe, 0755);
  // Each examiner works in a folder of its own, on a copy of the release of its own.
  std::string first = dir.file("first"), second = dir.file("second");
  for (auto [folder, uid] : {std::pair{first, kUnprivilegedId}, {second, kSecondUserId}}) {
    fs::create_directory(folder);
    make_minimal_release(folder + "/RDS_minimal.db", kRows);
    for (const std::string& p : {folder, folder + "/RDS_minimal.db"}) {
      ASSERT_EQ(::lchown(p.c_str(), uid, kExaminersGroup), 0);
    }
  }
  const std::string db = "RDS_minimal.db";

  BoundedRun a = run_as_examiner(kUnprivilegedId, c.umask, exe, {db, "out.txt"}, first);
  ASSERT_TRUE(a.ended);
  ASSERT_EQ(a.r.exit_code, 0) << a.r.out << a.r.err;
  EXPECT_EQ(warnings(a.r), std::vector<std::string>{});
  std::string shared_log = logging_to(a.r);
  ASSERT_EQ(shared_log.rfind(bin + "/Tallyhash_", 0), 0u) << a.r.out;
  struct stat st;
  ASSERT_EQ(::stat(shared_log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.one_log ? 0664u : 0644u);
  EXPECT_EQ(read_file(first + "/out.txt"), md5_list(kRows));

  BoundedRun b = run_as_examiner(kSecondUserId, c.umask, exe, {db, "out.txt"}, second);
  ASSERT_TRUE(b.ended);
  ASSERT_EQ(b.r.exit_code, 0) << b.r.out << b.r.err;
  EXPECT_EQ(b.r.err, "");
  EXPECT_EQ(read_file(second + "/out.txt"), md5_list(kRows));
  std::string name = fs::path(shared_log).filename().string();
  if (c.one_log) {
    EXPECT_EQ(logging_to(b.r), shared_log);
    EXPECT_EQ(warnings(b.r), std::vector<std::string>{});
    EXPECT_EQ(runs_in_log(shared_log), 2u);
    EXPECT_EQ(list_dir(second), (std::vector<std::string>{"RDS_minimal.db", "out.txt"}));
    return;
  }
  std::string own_log = logging_to(b.r);
  if (own_log != second + "/" + name && own_log.rfind(second + "/Tallyhash_", 0) == 0) {
    GTEST_SKIP() << "the day changed between the two runs";
  }
  ASSERT_EQ(own_log, second + "/" + name) << b.r.out;
  EXPECT_EQ(warnings(b.r), std::vector<std::string>{"Cannot write the run log " + shared_log +
                                                    ": Permission denied; logging to " +
                                                    own_log + " instead"});
  EXPECT_EQ(log_messages(read_file(own_log)), log_messages(b.r.out));
  EXPECT_EQ(runs_in_log(shared_log), 1u);
  EXPECT_EQ(list_dir(second), (std::vector<std::string>{"RDS_minimal.db", name, "out.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Umasks, SharedProgramFolder,
                         ::testing::Values(SharedFolderCase{"PrivateLogs", "022", false},
                                           SharedFolderCase{"GroupWritableLogs", "002", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
