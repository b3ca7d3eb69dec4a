// The conversion window: the form, its live readiness test, the overwrite prompt, one
// background conversion at a time and the completion pop-ups.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <thread>

#include "gui/conversion_job.h"
#include "gui/dropped_path.h"
#include "gui/output_pane.h"
#include "gui/prompter.h"
#include "gui/request.h"
#include "gui/time_left.h"
#include "report/progress_meter.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quorvane {

// What a window may be given instead of the real thing (tests).
struct WindowHooks {
  ConvertFunction convert = convert_request;  // the job's conversion
  Prompter* prompter = nullptr;               // nullptr: real dialogs
  std::function<ProgressSnapshot()> progress = progress_snapshot;  // what the bar shows
  std::function<Clock::time_point()> clock = Clock::now;          // for the time left
};

// Child widgets carry the form's keys as object names: input_path, out_folder, out_name,
// hash_type, output_format, dedup, ext_label, convert, status; also "Exit", "stop" and
// "progress". Dropping a release file or a folder anywhere on the window fills the input or
// the output folder; Enter in a field presses Convert when it is enabled.
class ConversionWindow : public QWidget {
  Q_OBJECT

 public:
  // Builds the form and points the run log's console copy at the output pane.
  explicit ConversionWindow(WindowHooks hooks = {}, QWidget* parent = nullptr);
  // Calls shutdown().
  ~ConversionWindow() override;

  // Points the run log's console copy back at standard output, then asks a running
  // conversion to stop at its next row and waits for its thread. Idempotent.
  void shutdown();

  // The form's current values.
  FormValues values() const;
  // True from an accepted Convert until its completion has been handled.
  bool converting() const { return converting_; }
  // True while a job thread exists that has not been joined.
  bool job_running() const { return worker_.joinable(); }

  // Sets the extension label from the format drop-down.
  void update_ext_label();

 signals:
  // Emitted once a job's completion has been handled (after its pop-up was dismissed).
  void conversion_ended(bool ok);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The fields: Enter, and drops of files (a line edit would take their names as text).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void refresh_convert_button();  // idle only: enabled exactly when can_convert()
  void on_tick();                 // every 250 ms: readiness and progress
  void on_convert();
  void on_stop();  // asks the running conversion to stop at its next row
  void on_conversion_finished(const std::optional<ConversionResult>& result);
  void print_line(const std::string& line);  // the window's own lines: the pane only
  void pick_input();
  void pick_folder();
  DroppedPath accept_drag(QDropEvent* event);  // accepted when it would fill a field
  void drop(QDropEvent* event);

  WindowHooks hooks_;
  std::unique_ptr<Prompter> own_prompter_;  // the real dialogs when no prompter was given
  Prompter* prompter_;

  QLineEdit* input_path_ = nullptr;
  QLineEdit* out_folder_ = nullptr;
  QLineEdit* out_name_ = nullptr;
  QComboBox* hash_type_ = nullptr;
  QComboBox* output_format_ = nullptr;
  QCheckBox* dedup_ = nullptr;
  QLabel* ext_label_ = nullptr;
  QPushButton* convert_ = nullptr;
  QPushButton* stop_ = nullptr;
  OutputPane* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTimer* timer_ = nullptr;

  std::unique_ptr<PaneDestination> console_;  // bound to the run log until shutdown()
  bool converting_ = false;                   // the busy flag; GUI thread only
  bool closing_ = false;                      // closed: late completions are not shown
  ConversionRequest request_;                 // the last accepted request
  std::optional<TimeLeftEstimate> estimate_;  // of the running conversion
  std::thread worker_;                        // the job of the last accepted request
};

// Shows a window, runs the event loop until it is closed, then shuts the window down (a
// running conversion is stopped and waited for). Needs a QApplication. Returns 0.
int run_conversion_window(WindowHooks hooks = {});

}  // namespace quorvane
