// The Win32 window's real dialogs: message boxes and the system's file and folder pickers.
#pragma once

#include <windows.h>

#include <functional>

#include "gui/prompter.h"

namespace quorvane {

// Modal over the window that `owner` gives when a dialog opens. The pickers need COM
// initialised on the calling thread (run_gui does it).
class Win32Dialogs : public Prompter {
 public:
  explicit Win32Dialogs(std::function<HWND()> owner) : owner_(std::move(owner)) {}
  void error(const std::string& text) override;
  void info(const std::string& text) override;
  bool ask_yes_no(const std::string& text) override;
  std::optional<std::string> pick_input_file(const std::string& start) override;
  std::optional<std::string> pick_output_folder(const std::string& start) override;

 private:
  std::function<HWND()> owner_;
};

}  // namespace quorvane
