// What the window logic asks of a toolkit's window: read the form, set the few elements the
// logic drives, write to the pane, and run a call on the window's own thread. The Qt window
// and the Win32 window each implement it.
#pragma once

#include <functional>
#include <string>

#include "gui/dropped_path.h"
#include "gui/request.h"

namespace quorvane {

// What the progress bar shows.
struct ProgressDisplay {
  bool busy = false;  // no total known: an indeterminate bar
  int percent = 0;    // 0..100 when not busy
  std::string text;   // "42%", "42% - about 3 min left"; empty when busy
};

class WindowView {
 public:
  virtual ~WindowView() = default;
  // All on the window's thread except post().
  virtual FormValues values() const = 0;
  virtual void set_convert_enabled(bool enabled) = 0;
  virtual void set_stop_enabled(bool enabled) = 0;
  virtual void set_ext_label(const std::string& text) = 0;
  // Fills the input (kInput) or the output folder (kFolder) field.
  virtual void set_field(DroppedPath::Field field, const std::string& text) = 0;
  // Appends `line` and a line break to the output pane.
  virtual void print_line(const std::string& line) = 0;
  virtual void show_progress(const ProgressDisplay& display) = 0;
  // From any thread: runs `call` on the window's thread soon, in the order posted; dropped
  // when the window is gone by then.
  virtual void post(std::function<void()> call) = 0;
  // A job's completion has been handled (after its pop-up was dismissed).
  virtual void completion_handled(bool /*ok*/) {}
};

}  // namespace quorvane
