// The window's output pane and the run-log destination that feeds it from any thread.
#pragma once

#include <QPlainTextEdit>
#include <string_view>

#include "report/run_log.h"

namespace quorvane {

// A read-only text pane sized in characters; text is appended exactly as given (line breaks
// included), and the view follows the end while the user has not scrolled away from it.
class OutputPane : public QPlainTextEdit {
  Q_OBJECT

 public:
  OutputPane(int columns, int lines, QWidget* parent = nullptr);
  QSize sizeHint() const override;

  // GUI thread only.
  void append_text(const QString& text);

 private:
  int columns_;
  int lines_;
};

// A console sink for the run log that hands every entry to the pane's thread, in the order
// written. write() may be called from any thread; entries reach the pane when the pane's
// event loop runs, and are dropped if the pane is gone by then.
class PaneDestination : public TextDestination {
 public:
  explicit PaneDestination(OutputPane* pane) : pane_(pane) {}
  bool write(std::string_view text) override;

 private:
  OutputPane* pane_;
};

}  // namespace quorvane
