// The conversion window's behaviour, whatever toolkit draws it: the live readiness test, the
// overwrite question, one background conversion at a time, Stop, the progress bar with the
// time left, the completion and failure pop-ups, pickers, drops and Enter. A view (WindowView)
// forwards its events here and draws what it is told.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/conversion_job.h"
#include "gui/prompter.h"
#include "gui/request.h"
#include "gui/time_left.h"
#include "gui/window_view.h"
#include "report/progress_meter.h"
#include "report/run_log.h"
#include "util/stop.h"

namespace quorvane {

// The one periodic job of the window: it lets Convert follow files that appear or vanish on
// disk (no element event tells of those) and feeds the progress bar.
inline constexpr int TICK_MS = 250;

// What a window may be given instead of the real thing (tests).
struct WindowHooks {
  ConvertFunction convert = convert_request;  // the job's conversion
  Prompter* prompter = nullptr;               // nullptr: the view's real dialogs
  std::function<ProgressSnapshot()> progress;  // what the bar shows; empty: the conversion's own
  std::function<Clock::time_point()> clock = Clock::now;          // for the time left
};

// Lives on the window's thread; every method is called there.
class WindowLogic {
 public:
  // `view` and `prompter` outlive the logic.
  WindowLogic(WindowView& view, Prompter& prompter, WindowHooks hooks);
  // Calls shutdown().
  ~WindowLogic();
  WindowLogic(const WindowLogic&) = delete;
  WindowLogic& operator=(const WindowLogic&) = delete;

  // Once the elements exist: sets the label and the button, and points the run log's console
  // copy at `console` (the pane's feed) until shutdown().
  void start(std::unique_ptr<TextDestination> console);

  void on_tick();             // every TICK_MS
  void on_fields_changed();   // an input edited, a hash type picked
  void on_format_changed();   // the format drop-down
  void on_convert();          // the Convert button
  void on_enter();            // Enter in a field: Convert when it is enabled
  void on_stop();             // asks the running conversion to stop at its next row
  void pick_input();
  void pick_folder();
  // Local paths dropped on the window (an empty entry stands for a non-local item). Returns
  // whether the drop fills a field; `fill` false only asks.
  bool drop(const std::vector<std::string>& paths, bool fill);
  // The window is closing: never waits; a running conversion is asked to stop.
  void on_close();

  // Points the run log's console copy back at standard output, then asks a running
  // conversion to stop at its next row and waits for its thread. Idempotent.
  void shutdown();

  bool converting() const { return converting_; }
  bool job_running() const { return worker_.joinable(); }

 private:
  void refresh_convert_button();  // idle only: enabled exactly when can_convert()
  void on_conversion_finished(const ConversionResult& result);
  void set_convert(bool enabled);

  WindowView& view_;
  Prompter& prompter_;
  WindowHooks hooks_;
  std::unique_ptr<TextDestination> console_;  // bound to the run log until shutdown()
  bool converting_ = false;                   // the busy flag
  bool convert_enabled_ = false;              // as last set on the view
  bool closing_ = false;                      // closed: late completions are not shown
  ConversionRequest request_;                 // the last accepted request
  std::optional<TimeLeftEstimate> estimate_;  // of the running conversion
  StopSource stop_;                           // the running conversion's stop request
  PolledProgress progress_;                   // the running conversion's progress
  std::thread worker_;                        // the job of the last accepted request
};

}  // namespace quorvane
