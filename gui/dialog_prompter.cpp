// Modal message boxes and file pickers of the conversion window.
#include "gui/dialog_prompter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace quorvane {
namespace {

// Shows Qt's standard message boxes and file pickers over the window and turns their answers into
// plain standard types. Text is converted from UTF-8 on the way in, and both pickers pass their
// result through one helper on the way out.
QString q(const std::string& s) { return QString::fromStdString(s); }

std::optional<std::string> picked(const QString& path) {
  // Qt returns an empty path when the user cancels, so empty becomes nullopt.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

}  // namespace

void DialogPrompter::error(const std::string& text) {
  QMessageBox::critical(parent_, QStringLiteral("Error"), q(text));
}

void DialogPrompter::info(const std::string& text) {
  QMessageBox::information(parent_, QStringLiteral("Quorvane"), q(text));
}

bool DialogPrompter::ask_yes_no(const std::string& text) {
  // No is the default button, so a bare Enter does not agree.
  return QMessageBox::question(parent_, QStringLiteral("Quorvane"), q(text),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> DialogPrompter::pick_input_file(const std::string& start) {
  return picked(QFileDialog::getOpenFileName(parent_, QStringLiteral("NSRL database or SQL file"),
                                             q(start), QString::fromLatin1(INPUT_FILE_FILTER)));
}

std::optional<std::string> DialogPrompter::pick_output_folder(const std::string& start) {
  return picked(QFileDialog::getExistingDirectory(parent_, QStringLiteral("Output folder"),
                                                  q(start)));
}

}  // namespace quorvane
