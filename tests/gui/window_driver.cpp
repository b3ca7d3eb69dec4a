// Drives quorvane.exe's window from another process, as a user would: starts the program with
// no arguments, fills the form, presses Convert, reads the completion pop-up, dismisses it,
// closes the window and waits for the program's end. Prints what it saw, one line each:
//   window after <ms> ms
//   popup <text, line breaks as \n>
//   exit <code>
// Used by window_process_test.cpp (through wine) for the Windows build, and for the README's
// picture, for which HOLD_MS keeps the window open after the pop-up.
//   window_driver.exe QUORVANE_EXE INPUT OUT_FOLDER OUT_NAME [HOLD_MS]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/win32_window.h"
#include "platform/windows_error.h"

namespace {

using quorvane::platform::narrow;
using quorvane::platform::wide;

constexpr DWORD kWaitMs = 60000;

// The first top-level window of process `pid` of class `cls`, or nullptr.
HWND find_window(DWORD pid, const wchar_t* cls) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
  } search{pid, cls, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (owner != s->pid || wcscmp(name, s->cls) != 0 || !IsWindowVisible(hwnd)) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls `done` until it gives a value or kWaitMs pass.
template <class F>
auto wait_for(F done) -> decltype(done()) {
  DWORD start = GetTickCount();
  for (;;) {
    if (auto v = done()) return v;
    if (GetTickCount() - start > kWaitMs) return {};
    Sleep(20);
  }
}

std::string text_of(HWND hwnd) {
  // WM_GETTEXT is carried across processes by the system.
  std::wstring w(static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  w.resize(static_cast<size_t>(
      SendMessageW(hwnd, WM_GETTEXT, w.size(), reinterpret_cast<LPARAM>(w.data()))));
  return narrow(w);
}

// The message of a message box: the longest text of its static controls.
std::string message_of(HWND box) {
  std::string longest;
  HWND child = nullptr;
  while ((child = FindWindowExW(box, child, L"Static", nullptr)) != nullptr) {
    std::string t = text_of(child);
    if (t.size() > longest.size()) longest = t;
  }
  return longest;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

int fail(const char* what) {
  std::printf("failed %s\n", what);
  return 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 5 && argc != 6) {
    return fail("usage: window_driver.exe QUORVANE_EXE INPUT OUT_FOLDER OUT_NAME [HOLD_MS]");
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency, started, shown;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail("to start the program");
  }
  HWND window = wait_for([&] { return find_window(process.dwProcessId, quorvane::WIN32_WINDOW_CLASS); });
  if (!window) return fail("to see the window");
  QueryPerformanceCounter(&shown);
  std::printf("window after %lld ms\n",
              (shown.QuadPart - started.QuadPart) * 1000 / frequency.QuadPart);

  const std::pair<int, const wchar_t*> fields[] = {{quorvane::kInputPathId, argv[2]},
                                                   {quorvane::kOutFolderId, argv[3]},
                                                   {quorvane::kOutNameId, argv[4]}};
  for (const auto& [id, text] : fields) {
    SendMessageW(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
  HWND convert = GetDlgItem(window, quorvane::kConvertId);
  if (!wait_for([&] { return IsWindowEnabled(convert) != 0; })) return fail("to see Convert enabled");
  // Posted: the click opens a modal pop-up, which a sent message would wait for.
  PostMessageW(convert, BM_CLICK, 0, 0);

  HWND box = wait_for([&] { return find_window(process.dwProcessId, L"#32770"); });
  if (!box) return fail("to see the pop-up");
  std::string message;
  wait_for([&] { return !(message = message_of(box)).empty(); });
  std::printf("popup %s\n", escaped(message).c_str());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (!wait_for([&] { return !IsWindow(box); })) return fail("to see the pop-up go");

  if (argc == 6) Sleep(static_cast<DWORD>(_wtoi(argv[5])));
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, kWaitMs) != WAIT_OBJECT_0) return fail("to see the end");
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit %lu\n", code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  LocalFree(argv);
  return 0;
}
