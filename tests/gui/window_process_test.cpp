// quorvane.exe's window as a Windows user meets it, from outside the process: started without
// arguments, the form filled, Convert pressed, the completion pop-up read and dismissed, the
// window closed. Its list must be this build's once CR LF becomes LF, and the program must end
// with 0. Runs where the program under test is the Windows build, with the driver (a Windows
// program, started in wine) named by QUORVANE_TEST_WINDOW_DRIVER.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/gui/window_cases.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_file;
using testing::shown_path;
using testing::TempDir;

TEST(WindowProcessTest, ConvertsThroughTheWindowLikeTheCommandLine) {
  const char* driver = std::getenv("QUORVANE_TEST_WINDOW_DRIVER");
  if (!testing::testing_windows_build() || !driver || !*driver) {
    GTEST_SKIP() << "drives the Windows build's window (QUORVANE_TEST_WINDOWS=1 and "
                    "QUORVANE_TEST_WINDOW_DRIVER)";
  }
  TempDir dir;
  std::string db = dir.file("rel.db");
  testing::make_database(db, testing::minimal_schema_sql() + window_cases::kRows);
  std::filesystem::create_directory(dir.file("out"));
  testing::RunResult linux_run = testing::run_program(QUORVANE_EXE, {db, dir.file("linux")});
  ASSERT_EQ(linux_run.exit_code, 0) << linux_run.out << linux_run.err;

  // The script that starts quorvane.exe in wine stands beside it.
  std::string exe = std::filesystem::path(testing::quorvane_exe()).parent_path() / "quorvane.exe";
  testing::RunResult run = testing::run_program(
      driver, {shown_path(exe), shown_path(db), shown_path(dir.file("out")), "NSRL_Hashes"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::string out = shown_path(dir.file("out/NSRL_Hashes.txt"));
  EXPECT_NE(run.out.find("\npopup Conversion complete.\\n\\nOutput:\\n" + out + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nexit 0\n"), std::string::npos) << run.out;
  std::string linux_list = read_file(dir.file("linux.txt"));
  ASSERT_EQ(linux_list, window_cases::kMd5List);
  EXPECT_EQ(read_file(dir.file("out/NSRL_Hashes.txt")), linux_list);
  EXPECT_EQ(testing::read_bytes(dir.file("out/NSRL_Hashes.txt")), "A1MD5\r\nB2MD5\r\nC3MD5\r\n");
}

}  // namespace
}  // namespace quorvane
