// Start of the window: check for a display, bring up Qt, run the window until it closes.
#include "gui/run_gui.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/conversion_window.h"
#include "gui/display_check.h"

namespace quorvane {
namespace {

QtMessageHandler g_previous_handler = nullptr;
std::string g_platform_for_message;  // QT_QPA_PLATFORM as it was at start

// Qt ends the process with abort() (a core dump, exit status 134) when no platform plugin can
// be started. While QApplication is being built, that fatal message becomes one line on
// standard error and exit status 1, like the display check before it.
void on_qt_message_while_starting(QtMsgType type, const QMessageLogContext& context,
                                  const QString& message) {
  if (type != QtFatalMsg) {
    if (g_previous_handler) g_previous_handler(type, context, message);
    return;
  }
  std::string problem = g_platform_for_message.empty()
                            ? std::string("the Qt platform plugin could not be started")
                            : "the Qt platform plugin \"" + g_platform_for_message +
                                  "\" could not be started";
  std::string line = display_problem_line(problem) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int run_gui(int argc, char** argv) {
  DisplayEnv env = display_env_from_process();
  XDisplayProbe x_probe;  // held open until Qt has connected
  if (std::optional<std::string> problem =
          display_problem(env, [&x_probe] { return x_probe.open(); })) {
    std::fprintf(stderr, "%s\n", display_problem_line(*problem).c_str());
    return 1;
  }

  g_platform_for_message = env.qt_qpa_platform;
  g_previous_handler = qInstallMessageHandler(on_qt_message_while_starting);
  int qt_argc = argc;  // QApplication keeps a reference to it
  QApplication app(qt_argc, argv);
  qInstallMessageHandler(g_previous_handler);
  x_probe.close();

  return run_conversion_window();
}

}  // namespace quorvane
