// When the window refuses to start before Qt is brought up.
#include "gui/display_check.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(DisplayCheckTest, DecidesFromTheEnvironment) {
  struct Case {
    DisplayEnv env;
    // Three states: true and false are the probe's answer, and nullopt means it could not tell,
    // which must not count as a problem.
    std::optional<bool> x_answers;  // what the X probe would say
    bool probed;
    std::optional<std::string> problem;
  };
  const std::string kNoDisplay = "no display available (DISPLAY is not set)";
  // The env values are platform, DISPLAY, WAYLAND_DISPLAY. "xcb:foo=1" with ":5" is still probed,
  // while "wayland;xcb" with no display is let through unprobed.
  const Case cases[] = {
      {{"", "", ""}, true, false, kNoDisplay},
      {{"xcb", "", ""}, true, false, kNoDisplay},
      {{"xcb", "", "wayland-0"}, true, false, kNoDisplay},  // X11 asked for explicitly
      {{"", ":99", ""}, true, true, std::nullopt},
      {{"", ":99", ""}, false, true, "cannot connect to the X display \":99\""},
      {{"xcb:foo=1", ":5", ""}, false, true, "cannot connect to the X display \":5\""},
      {{"", ":99", ""}, std::nullopt, true, std::nullopt},  // no libX11: Qt finds out
      {{"", "", "wayland-0"}, false, false, std::nullopt},
      {{"offscreen", "", ""}, false, false, std::nullopt},
      {{"wayland;xcb", "", ""}, false, false, std::nullopt},
      {{"nonexistent", "", ""}, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Starts false for each row, so a call made for an earlier row cannot count here.
    bool probed = false;
    auto problem = display_problem(c.env, [&] {
      probed = true;
      return c.x_answers;
    });
    EXPECT_EQ(problem, c.problem) << c.env.qt_qpa_platform << "|" << c.env.display << "|"
                                  << c.env.wayland_display;
    EXPECT_EQ(probed, c.probed) << c.env.qt_qpa_platform << "|" << c.env.display;
  }
}

TEST(DisplayCheckTest, OneLineNamingTheWayOut) {
  EXPECT_EQ(display_problem_line("no display available (DISPLAY is not set)"),
            "Quorvane: cannot open the window: no display available (DISPLAY is not set); run "
            "with arguments to use the command line.");
}

}  // namespace
}  // namespace quorvane
