// Whether the window can hope to open a display, asked before the GUI toolkit is started:
// Qt's X11 back end aborts the process when it cannot connect, so the program looks first and
// says why in one line instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// The environment the choice depends on; an empty value counts as unset.
struct DisplayEnv {
  std::string qt_qpa_platform;  // QT_QPA_PLATFORM
  std::string display;          // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
};

DisplayEnv display_env_from_process();

// Tries to connect to the X display named by DISPLAY; true when it answered. Absent when the
// X library cannot be loaded (the toolkit then finds out on its own).
std::optional<bool> probe_x_display();

// Why the window cannot open, or nothing when it may try. The X display is probed (with
// `probe`) only when Qt would use X11: QT_QPA_PLATFORM is "xcb", or unset outside a Wayland
// session.
// Other platforms (offscreen, wayland, ...) are left to Qt.
std::optional<std::string> display_problem(
    const DisplayEnv& env, const std::function<std::optional<bool>()>& probe = probe_x_display);

// The one line printed on standard error for `problem`.
std::string display_problem_line(const std::string& problem);

}  // namespace quorvane
