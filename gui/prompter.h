// The window's modal dialogs behind one narrow interface, so tests can answer them.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace quorvane {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Error pop-up; returns when dismissed.
  virtual void error(const std::string& text) = 0;
  // OK pop-up; returns when dismissed.
  virtual void info(const std::string& text) = 0;
  // Yes/no pop-up: true only for the answer "Yes" (closing it counts as no).
  virtual bool ask_yes_no(const std::string& text) = 0;
  // File picker offering only "NSRL DB/SQL (*.db *.sql)"; nothing when cancelled.
  virtual std::optional<std::string> pick_input_file(const std::string& start) = 0;
  // Folder picker; nothing when cancelled.
  virtual std::optional<std::string> pick_output_folder(const std::string& start) = 0;
};

// The real dialogs: QMessageBox and QFileDialog, modal over `parent`.
class DialogPrompter : public Prompter {
 public:
  explicit DialogPrompter(QWidget* parent) : parent_(parent) {}
  void error(const std::string& text) override;
  void info(const std::string& text) override;
  bool ask_yes_no(const std::string& text) override;
  std::optional<std::string> pick_input_file(const std::string& start) override;
  std::optional<std::string> pick_output_folder(const std::string& start) override;

 private:
  QWidget* parent_;
};

// The file picker's one type filter.
inline constexpr const char* INPUT_FILE_FILTER = "NSRL DB/SQL (*.db *.sql)";

}  // namespace quorvane
