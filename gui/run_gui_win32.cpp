// Start of the window on Windows: leave a console that was made for this process alone, bring
// up COM and the common controls, run the window until it closes.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <stdexcept>

#include "gui/run_gui.h"
#include "gui/win32_window.h"
#include "gui/window_unavailable.h"

namespace quorvane {

int run_gui(int, char**) {
  // Started from Explorer, the console Windows made for this console program has no other
  // process on it: freeing it takes the console window away. Started from cmd or PowerShell,
  // the console is theirs and stays.
  DWORD processes[2];
  if (GetConsoleWindow() && GetConsoleProcessList(processes, 2) == 1) FreeConsole();

  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  int rc = 0;
  try {
    rc = run_win32_window();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", display_problem_line(e.what()).c_str());
    rc = 1;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return rc;
}

}  // namespace quorvane
