// The window's modal dialogs behind one narrow interface, so tests can answer them; each
// view has its real dialogs (QMessageBox and QFileDialog, or the Windows ones).
#pragma once

#include <optional>
#include <string>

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

// The file picker's one type filter.
inline constexpr const char* INPUT_FILE_FILTER = "NSRL DB/SQL (*.db *.sql)";

}  // namespace quorvane
