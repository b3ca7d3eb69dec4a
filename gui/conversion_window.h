// The conversion window in Qt Widgets: the form drawn and its events handed to the window
// logic (gui/window_logic.h), which decides what happens.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "gui/output_pane.h"
#include "gui/prompter.h"
#include "gui/window_logic.h"
#include "gui/window_view.h"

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

// Child widgets carry the form's keys as object names: input_path, out_folder, out_name,
// hash_type, output_format, dedup, ext_label, convert, status; also "Exit", "stop" and
// "progress". Dropping a release file or a folder anywhere on the window fills the input or
// the output folder; Enter in a field presses Convert when it is enabled.
class ConversionWindow : public QWidget, private WindowView {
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
  FormValues values() const override;
  // True from an accepted Convert until its completion has been handled.
  bool converting() const { return logic_->converting(); }
  // True while a job thread exists that has not been joined.
  bool job_running() const { return logic_->job_running(); }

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
  bool accept_drag(QDropEvent* event, bool fill);  // accepted when it would fill a field

  // WindowView
  void set_convert_enabled(bool enabled) override;
  void set_stop_enabled(bool enabled) override;
  void set_ext_label(const std::string& text) override;
  void set_field(DroppedPath::Field field, const std::string& text) override;
  void print_line(const std::string& line) override;
  void show_progress(const ProgressDisplay& display) override;
  void post(std::function<void()> call) override;
  void completion_handled(bool ok) override { emit conversion_ended(ok); }

  std::unique_ptr<Prompter> own_prompter_;  // the real dialogs when no prompter was given
  std::unique_ptr<WindowLogic> logic_;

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
};

// Shows a window, runs the event loop until it is closed, then shuts the window down (a
// running conversion is stopped and waited for). Needs a QApplication. Returns 0.
int run_conversion_window(WindowHooks hooks = {});

}  // namespace quorvane
