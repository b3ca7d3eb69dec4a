// The conversion window's widgets and behaviour.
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
#include <filesystem>

#include "util/cancel.h"
#include "gui/dropped_path.h"
#include "gui/progress_view.h"
#include "gui/window_icon.h"
#include "report/progress_meter.h"
#include "report/run_log.h"

namespace quorvane {
namespace {

// The one periodic job of the window: it lets Convert follow files that appear or vanish on
// disk (no widget event tells of those) and feeds the progress bar.
constexpr int TICK_MS = 250;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The bar's text while no estimate is shown: the percentage alone.
const QString kPercentOnly = QStringLiteral("%p%");

// A label `chars` characters wide (never narrower than its own text), so the rows line up.
QLabel* sized_label(const QString& text, int chars, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFontMetrics fm(label->font());
  label->setFixedWidth(std::max(chars * fm.horizontalAdvance(QLatin1Char('0')),
                                fm.horizontalAdvance(text) + fm.averageCharWidth()));
  return label;
}

QIcon window_icon() {
  QPixmap pixmap;
  pixmap.loadFromData(QByteArray::fromBase64(QByteArray(WINDOW_ICON_PNG_BASE64)), "PNG");
  return QIcon(pixmap);
}

// Where a picker starts: the field's path if it exists, else its folder, else the default.
std::string picker_start(const std::string& field) {
  std::error_code ec;
  std::filesystem::path p(trim_path(field));
  if (p.empty()) return std::string();
  if (std::filesystem::exists(p, ec)) return p.string();
  return std::filesystem::is_directory(p.parent_path(), ec) ? p.parent_path().string()
                                                            : std::string();
}

}  // namespace

ConversionWindow::ConversionWindow(WindowHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  if (!hooks_.convert) hooks_.convert = convert_request;
  if (hooks_.prompter) {
    prompter_ = hooks_.prompter;
  } else {
    own_prompter_ = std::make_unique<DialogPrompter>(this);
    prompter_ = own_prompter_.get();
  }
  build();
  update_ext_label();
  console_ = std::make_unique<PaneDestination>(status_);
  set_console_stream(console_.get());
  refresh_convert_button();
  timer_->start(TICK_MS);
}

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
  rows->addWidget(status_, 1);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setFormat(kPercentOnly);
  rows->addWidget(progress_);

  timer_ = new QTimer(this);
  setAcceptDrops(true);
  for (QWidget* field : std::initializer_list<QWidget*>{input_path_, out_folder_, out_name_,
                                                        hash_type_, output_format_, dedup_}) {
    field->installEventFilter(this);
  }

  connect(input_path_, &QLineEdit::textChanged, this, &ConversionWindow::refresh_convert_button);
  connect(out_folder_, &QLineEdit::textChanged, this, &ConversionWindow::refresh_convert_button);
  connect(out_name_, &QLineEdit::textChanged, this, &ConversionWindow::refresh_convert_button);
  connect(hash_type_, &QComboBox::currentTextChanged, this,
          &ConversionWindow::refresh_convert_button);
  connect(output_format_, &QComboBox::currentTextChanged, this, [this] {
    update_ext_label();
    refresh_convert_button();
  });
  connect(input_browse, &QPushButton::clicked, this, &ConversionWindow::pick_input);
  connect(folder_browse, &QPushButton::clicked, this, &ConversionWindow::pick_folder);
  connect(convert_, &QPushButton::clicked, this, &ConversionWindow::on_convert);
  connect(stop_, &QPushButton::clicked, this, &ConversionWindow::on_stop);
  connect(exit, &QPushButton::clicked, this, &QWidget::close);
  connect(timer_, &QTimer::timeout, this, &ConversionWindow::on_tick);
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

void ConversionWindow::update_ext_label() {
  ext_label_->setText(
      QString::fromLatin1(extension_label(output_format_->currentText().toStdString())));
}

void ConversionWindow::refresh_convert_button() {
  if (converting_) return;  // stays disabled until the completion has been handled
  convert_->setEnabled(can_convert(values()));
}

void ConversionWindow::on_tick() {
  refresh_convert_button();
  if (!converting_) return;
  ProgressSnapshot snapshot = hooks_.progress();
  ProgressView view = progress_view(snapshot);
  std::optional<std::chrono::seconds> left = estimate_->update(snapshot, hooks_.clock());
  if (view.busy) {
    progress_->setRange(0, 0);
  } else {
    progress_->setRange(0, 100);
    progress_->setValue(view.percent);
    // The text holds no "%p", "%v" or "%m" for the bar to replace.
    progress_->setFormat(q(progress_bar_text(view.percent, left)));
  }
}

void ConversionWindow::print_line(const std::string& line) {
  status_->append_text(q(line + "\n"));
}

void ConversionWindow::on_convert() {
  if (converting_) return;
  FormValues v = values();
  ConversionRequest request = take_request(v);
  // The form or the disk may have changed since the button was last set.
  if (!can_convert(v)) {
    prompter_->error(NOT_READY_TEXT);
    return;
  }
  if (output_exists(request.out_path) && !prompter_->ask_yes_no(overwrite_question(request.out_path))) {
    return;
  }
  for (const std::string& line : request_lines(request)) print_line(line);

  converting_ = true;
  convert_->setEnabled(false);
  stop_->setEnabled(true);
  progress_->setRange(0, 0);
  progress_->setFormat(kPercentOnly);
  estimate_.emplace(hooks_.clock());
  request_ = std::move(request);
  if (worker_.joinable()) worker_.join();  // an earlier job, already ended
  clear_cancel();
  // The thread touches no widget: its record comes back as a queued call on this window's
  // thread. The window joins the thread before it is destroyed, so `this` outlives the post.
  worker_ = std::thread([this, request = request_, convert = hooks_.convert] {
    ConversionResult result = _worker(request, convert);
    QMetaObject::invokeMethod(
        this, [this, result] { on_conversion_finished(result); }, Qt::QueuedConnection);
  });
}

void ConversionWindow::on_stop() {
  if (!converting_) return;
  request_cancel();
  stop_->setEnabled(false);  // asked once; the job ends at its next row
}

void ConversionWindow::on_conversion_finished(const std::optional<ConversionResult>& result) {
  if (worker_.joinable()) worker_.join();  // its last act was posting this call
  converting_ = false;
  if (closing_) return;
  clear_cancel();  // a Stop that came after the last row must not reach the next conversion
  stop_->setEnabled(false);
  estimate_.reset();
  refresh_convert_button();
  progress_->setRange(0, 100);
  progress_->setFormat(kPercentOnly);
  std::optional<CompletionReport> report = completion_report(result);
  if (!report) {
    progress_->setValue(0);
    emit conversion_ended(false);
    return;
  }
  progress_->setValue(report->ok ? 100 : 0);
  for (const std::string& line : report->lines) print_line(line);
  // A stop was asked for by the user: the pane says so and nothing pops up.
  if (report->ok) {
    prompter_->info(report->popup);
  } else if (!report->stopped) {
    prompter_->error(report->popup);
  }
  emit conversion_ended(report->ok);
}

void ConversionWindow::pick_input() {
  if (auto path = prompter_->pick_input_file(picker_start(input_path_->text().toStdString()))) {
    input_path_->setText(q(*path));
  }
}

void ConversionWindow::pick_folder() {
  if (auto path = prompter_->pick_output_folder(picker_start(out_folder_->text().toStdString()))) {
    out_folder_->setText(q(*path));
  }
}

DroppedPath ConversionWindow::accept_drag(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  DroppedPath dropped = data && data->hasUrls() ? dropped_path(data->urls()) : DroppedPath{};
  if (dropped.field == DroppedPath::kNone) {
    event->ignore();
  } else {
    event->acceptProposedAction();
  }
  return dropped;
}

void ConversionWindow::drop(QDropEvent* event) {
  DroppedPath dropped = accept_drag(event);
  if (dropped.field == DroppedPath::kNone) return;
  QLineEdit* field = dropped.field == DroppedPath::kInput ? input_path_ : out_folder_;
  field->setText(q(dropped.path));
}

void ConversionWindow::dragEnterEvent(QDragEnterEvent* event) { accept_drag(event); }
void ConversionWindow::dragMoveEvent(QDragMoveEvent* event) { accept_drag(event); }
void ConversionWindow::dropEvent(QDropEvent* event) { drop(event); }

bool ConversionWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Return && key != Qt::Key_Enter) break;
      if (convert_->isEnabled()) on_convert();
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop_event = static_cast<QDropEvent*>(event);
      // Text dragged within the form stays the line edits' business.
      if (!drop_event->mimeData() || !drop_event->mimeData()->hasUrls()) break;
      if (event->type() == QEvent::Drop) {
        drop(drop_event);
      } else {
        accept_drag(drop_event);
      }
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
  closing_ = true;
  if (converting_) request_cancel();
  timer_->stop();
  event->accept();
}

void ConversionWindow::shutdown() {
  if (console_) {
    // After this returns no log call is inside the pane's destination, and later entries
    // (those of a conversion still stopping) go to standard output.
    set_console_stream(nullptr);
    console_.reset();
  }
  closing_ = true;
  timer_->stop();
  if (worker_.joinable()) {
    request_cancel();
    worker_.join();
  }
}

int run_conversion_window(WindowHooks hooks) {
  ConversionWindow window(std::move(hooks));
  window.show();
  QApplication::exec();
  window.shutdown();
  return 0;
}

}  // namespace quorvane
