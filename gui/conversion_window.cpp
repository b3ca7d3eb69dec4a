// The conversion window's widgets, drawn for the window logic.
#include "gui/conversion_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/dialog_prompter.h"
#include "gui/window_icon.h"

namespace quorvane {
namespace {

// Reads the string as UTF-8, the encoding toStdString() writes in values(), so text passes between
// form and logic unchanged.
QString q(const std::string& s) { return QString::fromStdString(s); }

// A label `chars` characters wide (never narrower than its own text), so the rows line up.
QLabel* sized_label(const QString& text, int chars, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFontMetrics fm(label->font());
  // The width is fixed here and does not follow later text. The extension label, made with empty
  // text and 6 characters, stays six zeros wide whatever set_ext_label puts in it; a label whose
  // own text is wider than `chars` zeros gets that text's width plus one average character.
  label->setFixedWidth(std::max(chars * fm.horizontalAdvance(QLatin1Char('0')),
                                fm.horizontalAdvance(text) + fm.averageCharWidth()));
  return label;
}

QIcon window_icon() {
  QPixmap pixmap;
  // Data that cannot be decoded throws nothing: the pixmap stays null and the window gets an empty
  // icon.
  pixmap.loadFromData(QByteArray::fromBase64(QByteArray(WINDOW_ICON_PNG_BASE64)), "PNG");
  return QIcon(pixmap);
}

}  // namespace

// The steps depend on each other: the logic must exist before build(), which captures its pointer
// in the signal handlers; the widgets must exist before start(), which is handed the output pane;
// and the timer runs last, so no tick reaches logic that has not been started.
ConversionWindow::ConversionWindow(WindowHooks hooks, QWidget* parent) : QWidget(parent) {
  // Read before `hooks` is moved into the logic below.
  Prompter* prompter = hooks.prompter;
  if (!prompter) {
    own_prompter_ = std::make_unique<DialogPrompter>(this);
    prompter = own_prompter_.get();
  }
  // WindowView is a private base, so the conversion from ConversionWindow is allowed only inside
  // this class. Passing *this straight to make_unique would leave it to library code, which has no
  // access.
  WindowView& view = *this;
  logic_ = std::make_unique<WindowLogic>(view, *prompter, std::move(hooks));
  build();
  logic_->start(std::make_unique<PaneDestination>(status_));
  timer_->start(TICK_MS);
}

// Runs while the members and child widgets are still alive, so the logic can use the view as it
// winds down. Afterwards logic_ is destroyed before own_prompter_, by reverse order of
// declaration, so the logic's reference to the prompter holds to its end; the child widgets go
// last, with the QWidget base.
ConversionWindow::~ConversionWindow() { shutdown(); }

void ConversionWindow::build() {
  setWindowTitle(QStringLiteral("Quorvane"));
  setWindowIcon(window_icon());
  auto* rows = new QVBoxLayout(this);

  // 1. Heading. Qt substitutes a similar face where Segoe UI is not installed.
  auto* heading = new QLabel(QStringLiteral("Quorvane"), this);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setFont(QFont(QStringLiteral("Segoe UI"), 14, QFont::Bold));
  rows->addWidget(heading);

  // 2. Input file with its picker.
  auto* input_row = new QHBoxLayout;
  input_row->addWidget(sized_label(QStringLiteral("Input (.db or .sql):"), 16, this));
  input_path_ = new QLineEdit(this);
  input_path_->setObjectName(QStringLiteral("input_path"));
  input_row->addWidget(input_path_, 1);
  auto* input_browse = new QPushButton(QStringLiteral("Browse"), this);
  input_browse->setObjectName(QStringLiteral("input_browse"));
  input_row->addWidget(input_browse);
  rows->addLayout(input_row);

  // 3. Output folder with its picker.
  auto* folder_row = new QHBoxLayout;
  folder_row->addWidget(sized_label(QStringLiteral("Output folder:"), 16, this));
  out_folder_ = new QLineEdit(this);
  out_folder_->setObjectName(QStringLiteral("out_folder"));
  folder_row->addWidget(out_folder_, 1);
  auto* folder_browse = new QPushButton(QStringLiteral("Browse"), this);
  folder_browse->setObjectName(QStringLiteral("folder_browse"));
  folder_row->addWidget(folder_browse);
  rows->addLayout(folder_row);

  // 4. Output name and the extension the format will give it.
  auto* name_row = new QHBoxLayout;
  name_row->addWidget(sized_label(QStringLiteral("Output filename:"), 16, this));
  out_name_ = new QLineEdit(QStringLiteral("NSRL_Hashes"), this);
  out_name_->setObjectName(QStringLiteral("out_name"));
  name_row->addWidget(out_name_, 1);
  ext_label_ = sized_label(QString(), 6, this);
  ext_label_->setObjectName(QStringLiteral("ext_label"));
  name_row->addWidget(ext_label_);
  rows->addLayout(name_row);

  // 5. Hash type and output format.
  auto* pick_row = new QHBoxLayout;
  pick_row->addWidget(sized_label(QStringLiteral("Hash type:"), 16, this));
  hash_type_ = new QComboBox(this);
  hash_type_->setObjectName(QStringLiteral("hash_type"));
  hash_type_->addItems({QStringLiteral("md5"), QStringLiteral("sha1")});
  pick_row->addWidget(hash_type_);
  pick_row->addSpacing(20);
  pick_row->addWidget(new QLabel(QStringLiteral("Output format:"), this));
  output_format_ = new QComboBox(this);
  output_format_->setObjectName(QStringLiteral("output_format"));
  output_format_->addItems({QStringLiteral("text"), QStringLiteral("json")});
  pick_row->addWidget(output_format_);
  pick_row->addStretch(1);
  rows->addLayout(pick_row);

  // 6. De-duplication (it matters for a full release database only).
  dedup_ = new QCheckBox(QStringLiteral("Deduplicate (Full DB only)"), this);
  dedup_->setObjectName(QStringLiteral("dedup"));
  dedup_->setChecked(true);
  rows->addWidget(dedup_);

  // 7. Separator.
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  rows->addWidget(line);

  // 8. Buttons.
  auto* button_row = new QHBoxLayout;
  convert_ = new QPushButton(QStringLiteral("Convert"), this);
  convert_->setObjectName(QStringLiteral("convert"));
  // Convert and Stop both start disabled; from here on only set_convert_enabled and
  // set_stop_enabled change them.
  convert_->setEnabled(false);
  button_row->addWidget(convert_);
  auto* exit = new QPushButton(QStringLiteral("Exit"), this);
  exit->setObjectName(QStringLiteral("Exit"));
  button_row->addWidget(exit);
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("stop"));
  stop_->setEnabled(false);
  button_row->addWidget(stop_);
  button_row->addStretch(1);
  rows->addLayout(button_row);

  // 9. Output pane, then the progress of the running conversion.
  status_ = new OutputPane(100, 16, this);
  status_->setObjectName(QStringLiteral("status"));
  // The only row with a stretch factor, so the pane takes the extra height when the window grows.
  rows->addWidget(status_, 1);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, 100);
  rows->addWidget(progress_);

  // Created here but started by the constructor, after the logic's start().
  timer_ = new QTimer(this);
  setAcceptDrops(true);
  for (QWidget* field : std::initializer_list<QWidget*>{input_path_, out_folder_, out_name_,
                                                        hash_type_, output_format_, dedup_}) {
    // A filter sees a field's events before the field does, which lets eventFilter take Enter and
    // file drops away from it. Drops elsewhere on the window arrive through setAcceptDrops and the
    // drag handlers.
    field->installEventFilter(this);
  }

  // Connected after the fields have their initial values, so adding the drop-down items above
  // calls nothing in the logic. The lambdas hold a plain pointer, valid as long as logic_ keeps
  // this object; replacing logic_ later would leave them dangling.
  WindowLogic* logic = logic_.get();
  auto changed = [logic] { logic->on_fields_changed(); };
  connect(input_path_, &QLineEdit::textChanged, this, changed);
  connect(out_folder_, &QLineEdit::textChanged, this, changed);
  connect(out_name_, &QLineEdit::textChanged, this, changed);
  connect(hash_type_, &QComboBox::currentTextChanged, this, changed);
  connect(output_format_, &QComboBox::currentTextChanged, this,
          [logic] { logic->on_format_changed(); });
  connect(input_browse, &QPushButton::clicked, this, [logic] { logic->pick_input(); });
  connect(folder_browse, &QPushButton::clicked, this, [logic] { logic->pick_folder(); });
  connect(convert_, &QPushButton::clicked, this, [logic] { logic->on_convert(); });
  connect(stop_, &QPushButton::clicked, this, [logic] { logic->on_stop(); });
  // Goes through close(), so this button and the title bar's close button both end in closeEvent.
  connect(exit, &QPushButton::clicked, this, &QWidget::close);
  connect(timer_, &QTimer::timeout, this, [logic] { logic->on_tick(); });
}

FormValues ConversionWindow::values() const {
  FormValues v;
  v.input_path = input_path_->text().toStdString();
  v.out_folder = out_folder_->text().toStdString();
  v.out_name = out_name_->text().toStdString();
  v.hash_type = hash_type_->currentText().toStdString();
  v.output_format = output_format_->currentText().toStdString();
  v.dedup = dedup_->isChecked();
  return v;
}

// Takes the same path as a change of the format drop-down, so the choice of extension stays in the
// logic.
void ConversionWindow::update_ext_label() { logic_->on_format_changed(); }

void ConversionWindow::set_convert_enabled(bool enabled) { convert_->setEnabled(enabled); }
void ConversionWindow::set_stop_enabled(bool enabled) { stop_->setEnabled(enabled); }
void ConversionWindow::set_ext_label(const std::string& text) { ext_label_->setText(q(text)); }

// A text that differs from the field's current one raises textChanged, so the logic's
// on_fields_changed runs from within this call, just as if the user had typed it.
void ConversionWindow::set_field(DroppedPath::Field field, const std::string& text) {
  (field == DroppedPath::kInput ? input_path_ : out_folder_)->setText(q(text));
}

void ConversionWindow::print_line(const std::string& line) {
  // Adds the line break itself; callers pass lines without one.
  status_->append_text(q(line + "\n"));
}

void ConversionWindow::show_progress(const ProgressDisplay& display) {
  if (display.busy) {
    // A range of 0 to 0 is Qt's busy indicator, which shows movement instead of a percentage. The
    // value and text are left alone.
    progress_->setRange(0, 0);
    return;
  }
  // Restored on each call, since a bar left at 0 to 0 by an earlier busy display would go on
  // showing as busy.
  progress_->setRange(0, 100);
  progress_->setValue(display.percent);
  // The text holds no "%p", "%v" or "%m" for the bar to replace.
  progress_->setFormat(q(display.text));
}

void ConversionWindow::post(std::function<void()> call) {
  // Posted events to one receiver keep their order; a receiver that is gone drops them.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// Shared by the three drag handlers and the event filter. With `fill` false it only asks the logic
// whether the paths would be taken, which sets the cursor's feedback while dragging; with `fill`
// true, on the drop itself, the logic may also fill a field.
bool ConversionWindow::accept_drag(QDropEvent* event, bool fill) {
  const QMimeData* data = event->mimeData();
  std::vector<std::string> paths;
  if (data && data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // A URL that is not a local file becomes an empty string and is not skipped, so `paths`
      // keeps one entry per URL in the order dropped: a web link followed by a file gives two
      // entries, the first empty.
      paths.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
    }
  }
  // A drag without URLs is refused here without asking the logic.
  bool accepted = !paths.empty() && logic_->drop(paths, fill);
  if (accepted) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
  return accepted;
}

void ConversionWindow::dragEnterEvent(QDragEnterEvent* event) { accept_drag(event, false); }
void ConversionWindow::dragMoveEvent(QDragMoveEvent* event) { accept_drag(event, false); }
void ConversionWindow::dropEvent(QDropEvent* event) { accept_drag(event, true); }

bool ConversionWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      int key = static_cast<QKeyEvent*>(event)->key();
      // Return is the main key, Enter the keypad's. Any other key breaks out to the base class,
      // which returns false, and so reaches the field.
      if (key != Qt::Key_Return && key != Qt::Key_Enter) break;
      logic_->on_enter();
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      // Drag-enter and drag-move events derive from QDropEvent, so one cast serves all three
      // types.
      auto* drop_event = static_cast<QDropEvent*>(event);
      // Text dragged within the form stays the line edits' business.
      if (!drop_event->mimeData() || !drop_event->mimeData()->hasUrls()) break;
      accept_drag(drop_event, event->type() == QEvent::Drop);
      // Returned even when the drag was refused: passing it on would let a line edit insert the
      // URLs as text.
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ConversionWindow::closeEvent(QCloseEvent* event) {
  // Closing never waits: a running conversion is asked to stop at its next row, and
  // shutdown() (run_conversion_window, or the destructor) waits for its thread.
  logic_->on_close();
  // No tick reaches the logic after the close; nothing here restarts the timer, so a closed window
  // is not meant to be shown again.
  timer_->stop();
  event->accept();
}

void ConversionWindow::shutdown() {
  // Stopping a stopped timer does nothing, so this may follow closeEvent and may run twice, as it
  // does when run_conversion_window calls it ahead of the destructor.
  timer_->stop();
  logic_->shutdown();
}

int run_conversion_window(WindowHooks hooks) {
  ConversionWindow window(std::move(hooks));
  window.show();
  QApplication::exec();
  // The window is already closed at this point, so waiting for a running conversion's thread
  // happens out of the user's sight. The destructor's own call then finds the work done.
  window.shutdown();
  return 0;
}

}  // namespace quorvane
