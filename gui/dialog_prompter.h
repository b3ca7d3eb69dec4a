// The Qt window's real dialogs: QMessageBox and QFileDialog.
#pragma once

#include "gui/prompter.h"

class QWidget;

namespace quorvane {

// Modal over `parent`.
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

}  // namespace quorvane
