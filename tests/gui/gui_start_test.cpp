// The built executable without a display: the window refuses in one line with exit status 1,
// and the command line converts as usual with no display and no usable Qt platform.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_file;
using testing::run_program;
using testing::TempDir;

// Environment entries that leave the child without any display (an empty value counts as
// unset for the program, as it does for Qt).
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

std::vector<std::string> with(std::vector<std::string> env, const std::string& extra) {
  env.push_back(extra);
  return env;
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(GuiStartTest, WithoutADisplayTheWindowRefusesInOneLine) {
  struct Case {
    std::vector<std::string> env;
    std::string line;
    bool only_line;  // Qt adds its own diagnostics before the line when the plugin fails
  };
  const Case cases[] = {
      {with(kNoDisplay, "QT_QPA_PLATFORM="),
       "Quorvane: cannot open the window: no display available (DISPLAY is not set); run with "
       "arguments to use the command line.",
       true},
      {with(kNoDisplay, "QT_QPA_PLATFORM=xcb"),
       "Quorvane: cannot open the window: no display available (DISPLAY is not set); run with "
       "arguments to use the command line.",
       true},
      {{"DISPLAY=:4711", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
       "Quorvane: cannot open the window: cannot connect to the X display \":4711\"; run with "
       "arguments to use the command line.",
       true},
      {with(kNoDisplay, "QT_QPA_PLATFORM=nonexistent"),
       "Quorvane: cannot open the window: the Qt platform plugin \"nonexistent\" could not be "
       "started; run with arguments to use the command line.",
       false},
  };
  for (const Case& c : cases) {
    auto r = run_program(testing::quorvane_exe(), {}, "", c.env);
    EXPECT_EQ(r.exit_code, 1) << c.env.back() << "\n" << r.err;
    if (c.only_line) {
      EXPECT_EQ(r.err, c.line + "\n");
    } else {
      EXPECT_EQ(last_line(r.err), c.line);
    }
    // The run log was set up before the window was tried.
    EXPECT_NE(r.out.find("Quorvane | Public 1.3 | Internal 1.4.7"), std::string::npos);
  }
}

TEST(GuiStartTest, CommandLineNeedsNoDisplayNorQtPlatform) {
  TempDir dir;
  testing::make_database(dir.file("rel.db"),
                         testing::minimal_schema_sql() +
                             "INSERT INTO FILE VALUES('B2','B2SHA1','B2MD5','00','b.dll',1,1);"
                             "INSERT INTO FILE VALUES('A1','A1SHA1','A1MD5','00','a.dll',1,1);");
  auto r = run_program(testing::quorvane_exe(), {dir.file("rel.db"), dir.file("out")}, "",
                       with(kNoDisplay, "QT_QPA_PLATFORM=nonexistent"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("out.txt")), "A1MD5\nB2MD5\n");
}

}  // namespace
}  // namespace quorvane
