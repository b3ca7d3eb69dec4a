// The conversion window in the Win32 API: the system's own controls (visual styles through
// the executable's manifest), sized from the fonts at the window's DPI and laid out again when
// the window moves to a monitor of another DPI. Its events go to the window logic
// (gui/window_logic.h), which decides what happens.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/prompter.h"
#include "gui/window_logic.h"
#include "gui/window_view.h"
#include "report/mutex.h"

namespace quorvane {

// The controls' identifiers: tests and other programs find the form's fields by them.
enum Win32Control : int {
  kHeadingId = 100,
  kInputLabelId,
  kInputPathId,
  kInputBrowseId,
  kFolderLabelId,
  kOutFolderId,
  kFolderBrowseId,
  kNameLabelId,
  kOutNameId,
  kExtLabelId,
  kHashLabelId,
  kHashTypeId,
  kFormatLabelId,
  kOutputFormatId,
  kDedupId,
  kSeparatorId,
  kConvertId,
  kExitId,
  kStopId,
  kStatusId,
  kProgressId,
  kProgressTextId,
};

inline constexpr wchar_t WIN32_WINDOW_CLASS[] = L"QuorvaneConversionWindow";

// The window icon's resource identifier (an .ico made from gui/window_icon.h at build time).
inline constexpr int WIN32_ICON_RESOURCE = 1;

class Win32Window : private WindowView {
 public:
  // Creates and shows the window; throws std::runtime_error when the system cannot make it
  // (no desktop). Points the run log's console copy at the output pane.
  explicit Win32Window(WindowHooks hooks = {});
  // Calls shutdown() and destroys the window if it is still there.
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  HWND control(int id) const { return GetDlgItem(hwnd_, id); }
  unsigned dpi() const { return dpi_; }

  // Called by the message loop for every message before it is dispatched: Enter in a field
  // presses Convert (when it is enabled), Tab moves between the controls. True when handled.
  bool pre_translate(MSG& msg);

  // Points the run log's console copy back at standard output, then asks a running
  // conversion to stop at its next row and waits for its thread. Idempotent.
  void shutdown();

  bool converting() const { return logic_->converting(); }
  bool job_running() const { return logic_->job_running(); }
  // True once the window has been closed (Exit, the close box, WM_CLOSE).
  bool closed() const { return hwnd_ == nullptr; }
  // Ends the message loop of run_win32_window when the window is closed.
  void quit_when_closed() { quit_when_closed_ = true; }

  FormValues values() const override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  // Nothing for the messages left to DefWindowProc.
  std::optional<LRESULT> handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void on_command(int id, int code);
  void create_controls();
  void make_fonts();   // for dpi_
  void free_fonts();
  void layout();       // places the controls in the client area at dpi_
  SIZE minimum_client_size() const;
  void run_posted();   // the calls post() queued
  void append_pane(const std::string& text);

  // WindowView
  void set_convert_enabled(bool enabled) override;
  void set_stop_enabled(bool enabled) override;
  void set_ext_label(const std::string& text) override;
  void set_field(DroppedPath::Field field, const std::string& text) override;
  void print_line(const std::string& line) override;
  void show_progress(const ProgressDisplay& display) override;
  void post(std::function<void()> call) override;

  std::unique_ptr<Prompter> own_prompter_;  // the real dialogs when no prompter was given
  std::unique_ptr<WindowLogic> logic_;
  HWND hwnd_ = nullptr;  // window thread only; nullptr once destroyed
  unsigned dpi_ = 96;
  HFONT font_ = nullptr;          // the system's message font at dpi_
  HFONT heading_font_ = nullptr;  // Segoe UI, 14 points, bold
  HFONT pane_font_ = nullptr;     // fixed pitch: log lines are columns
  HICON icon_big_ = nullptr;
  HICON icon_small_ = nullptr;
  bool quit_when_closed_ = false;

  Mutex posted_mu_;
  HWND post_target_ ABSL_GUARDED_BY(posted_mu_) = nullptr;  // cleared when the window goes
  std::deque<std::function<void()>> posted_ ABSL_GUARDED_BY(posted_mu_);
};

// Shows the window and runs the message loop until it is closed, then shuts the window down
// (a running conversion is stopped and waited for). Returns 0; throws as Win32Window does.
int run_win32_window(WindowHooks hooks = {});

}  // namespace quorvane
