// Output pane and its cross-thread feed.
#include "gui/output_pane.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextCursor>

namespace quorvane {

OutputPane::OutputPane(int columns, int lines, QWidget* parent)
    : QPlainTextEdit(parent), columns_(columns), lines_(lines) {
  setReadOnly(true);
  // Long entries (paths, the size estimate) wrap rather than hide behind a sideways scroll.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Log lines are columns of times, levels and counts: a fixed-pitch font keeps them aligned.
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Never smaller than its size in characters: the layout stretches it, the window cannot
  // squeeze it.
  setMinimumSize(sizeHint());
}

QSize OutputPane::sizeHint() const {
  QFontMetrics fm(font());
  int margins = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
  return QSize(columns_ * fm.horizontalAdvance(QLatin1Char('0')) + margins +
                   verticalScrollBar()->sizeHint().width(),
               lines_ * fm.lineSpacing() + margins);
}

void OutputPane::append_text(const QString& text) {
  QScrollBar* bar = verticalScrollBar();
  bool at_end = bar->value() == bar->maximum();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  if (at_end) bar->setValue(bar->maximum());
}

bool PaneDestination::write(std::string_view text) {
  QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Queued to the pane's thread: posted events to one receiver keep their order, and the run
  // log hands over one entry at a time, so entries of all threads arrive whole and in order.
  OutputPane* pane = pane_;
  QMetaObject::invokeMethod(
      pane, [pane, line] { pane->append_text(line); }, Qt::QueuedConnection);
  return true;
}

}  // namespace quorvane
