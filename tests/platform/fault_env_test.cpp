// The fault Env of the tests: each fault it offers does what the fault tests rely on, on the
// system's own files.
#include "tests/support/fault_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tests/support/test_support.h"

namespace quorvane::testing {
namespace {

using Op = FaultEnv::Op;

// Each write takes at most 3 bytes and the third call fails. The 8 bytes therefore go out as
// "abc", "def", a refusal, then "gh", and the caller resends from the first byte not taken.
TEST(FaultEnv, ShortReadsAndWritesAndTheNthFailure) {
  TempDir dir;
  FaultEnv env;
  std::string path = dir.file("data.bin");
  env.limit(Op::kWrite, 3, "data");
  env.fail(Op::kWrite, 3, ENOSPC, "data");
  std::unique_ptr<platform::WriteFile> w = env.create_truncate(path, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->write_some("abcdefgh", 8), 3);
  EXPECT_EQ(w->write_some("defgh", 5), 3);
  // Cleared first, so the ENOSPC checked below can only come from the refused write.
  errno = 0;
  EXPECT_EQ(w->write_some("gh", 2), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(w->write_some("gh", 2), 2) << "a fault set with fail() strikes once";
  env.fail(Op::kClose, 1, EIO);
  EXPECT_FALSE(w->close());
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(read_bytes(path), "abcdefgh") << "the file is closed, its bytes kept";

  env.limit(Op::kRead, 2, "data");
  std::unique_ptr<platform::ReadFile> r = env.open_read(path);
  ASSERT_NE(r, nullptr);
  char buf[8];
  EXPECT_EQ(r->read_some(buf, sizeof buf), 2);
  // Offset 5 leaves "fgh", and the limit of 2 cuts that to "fg": the cap holds for positioned
  // reads as well.
  EXPECT_EQ(r->read_at(buf, sizeof buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "fg");
  // Both kinds of read count as kRead, and the refused write is counted along with the three that
  // succeeded.
  EXPECT_EQ(env.calls(Op::kRead), 2);
  EXPECT_EQ(env.calls(Op::kWrite), 4);
}

TEST(FaultEnv, ShrunkFileReadsShortAndReportsItsNewSize) {
  TempDir dir;
  std::string path = dir.file("delta.sql");
  write_file(path, "0123456789");
  FaultEnv env;
  // Once one read has been made, the file acts as if it were 4 bytes long. The position is then 3,
  // so a single byte is left before end of file. Positioned reads obey the same end: offset 2
  // yields 2 bytes, and offset 6 yields 0, not an error.
  env.shrink("delta", 4, 1);
  std::unique_ptr<platform::ReadFile> r = env.open_read(path);
  ASSERT_NE(r, nullptr);
  char buf[16];
  EXPECT_EQ(r->read_some(buf, 3), 3) << "the first read sees the whole file";
  EXPECT_EQ(r->read_some(buf, sizeof buf), 1);
  EXPECT_EQ(r->read_some(buf, sizeof buf), 0);
  EXPECT_EQ(r->read_at(buf, sizeof buf, 2), 2);
  EXPECT_EQ(r->read_at(buf, sizeof buf, 6), 0);
  platform::FileInfo info;
  ASSERT_TRUE(r->info(&info));
  EXPECT_EQ(info.size, 4u);
  EXPECT_TRUE(info.linked);
  ASSERT_TRUE(env.path_info(path, &info));
  EXPECT_EQ(info.size, 4u);
}

TEST(FaultEnv, VanishedFileIsUnlinkedAndGoneByName) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  FaultEnv env;
  env.vanish("out.", 1);
  std::unique_ptr<platform::WriteFile> w = env.create_truncate(path, nullptr);
  ASSERT_NE(w, nullptr);
  platform::FileInfo info;
  ASSERT_TRUE(w->info(&info));
  EXPECT_TRUE(info.linked) << "not before its first write";
  EXPECT_EQ(w->write_some("a", 1), 1);
  // The open handle outlives the name, as with an unlinked POSIX file, so a writer learns of the
  // loss from info() and not from a failed write.
  EXPECT_EQ(w->write_some("b", 1), 1) << "writes go on";
  ASSERT_TRUE(w->info(&info));
  EXPECT_FALSE(info.linked);
  errno = 0;
  EXPECT_FALSE(env.path_info(path, &info));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(env.open_read(path), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FaultEnv, RenameAndThreadFailures) {
  TempDir dir;
  write_file(dir.file("a"), "x");
  FaultEnv env;
  env.fail(Op::kRename, 1, EXDEV);
  errno = 0;
  EXPECT_FALSE(env.rename_over(dir.file("a"), dir.file("b")));
  EXPECT_EQ(errno, EXDEV);
  // The refused rename must leave "a" in place, or this second try would have nothing to move.
  EXPECT_TRUE(env.rename_over(dir.file("a"), dir.file("b")));
  EXPECT_EQ(read_file(dir.file("b")), "x");

  // Unlike fail(), this refuses the second start and those after it, which is why the loop tries
  // twice.
  env.fail_from(Op::kThread, 2, EAGAIN);
  bool ran = false;
  std::thread t = env.start_thread([&] { ran = true; });
  t.join();
  EXPECT_TRUE(ran);
  for (int i = 0; i < 2; ++i) {
    try {
      // Joined at once, because destroying a joinable std::thread would end the whole test
      // program.
      env.start_thread([] {}).join();
      ADD_FAILURE() << "a refused thread started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EAGAIN);
    }
  }
  EXPECT_EQ(env.calls(Op::kThread), 3);
}

}  // namespace
}  // namespace quorvane::testing
