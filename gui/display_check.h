// Whether the window can hope to open a display, asked before the GUI toolkit is started:
// Qt's X11 back end aborts the process when it cannot connect, so the program looks first and
// says why in one line instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gui/window_unavailable.h"

namespace quorvane {

// The environment the choice depends on; an empty value counts as unset.
struct DisplayEnv {
  std::string qt_qpa_platform;  // QT_QPA_PLATFORM
  std::string display;          // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
};

DisplayEnv display_env_from_process();

// A connection to the X display named by DISPLAY, made to learn whether the display answers.
// Keep it open until Qt has made its own connection: Xvfb now and then refuses a connection
// made right after another one closed (EAGAIN), never while the first stays open.
class XDisplayProbe {
 public:
  XDisplayProbe() = default;
  ~XDisplayProbe() { close(); }
  XDisplayProbe(const XDisplayProbe&) = delete;
  XDisplayProbe& operator=(const XDisplayProbe&) = delete;

  // True when the display answered, false when it did not; absent when the X library cannot
  // be loaded (the toolkit then finds out on its own).
  std::optional<bool> open();
  void close();

 private:
  void* display_ = nullptr;
  int (*close_display_)(void*) = nullptr;
};

// Why the window cannot open, or nothing when it may try. The X display is probed (by calling
// `probe`) only when Qt would use X11: QT_QPA_PLATFORM is "xcb", or unset outside a Wayland
// session.
// Other platforms (offscreen, wayland, ...) are left to Qt.
std::optional<std::string> display_problem(
    const DisplayEnv& env, const std::function<std::optional<bool>()>& probe);

}  // namespace quorvane
