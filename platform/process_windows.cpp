// The process on Windows: wide arguments, console control events for stops.
#include "platform/process.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <bit>
#include <csignal>
#include <thread>

#include "platform/windows_error.h"

namespace quorvane::platform {

namespace {

void (*g_on_stop)(int) = nullptr;
std::atomic<bool> g_stopping[2];  // a stop asked by Ctrl-C or Ctrl-Break; by closing
HANDLE g_handled = nullptr;       // set once the program has cleaned up after a stop

BOOL WINAPI on_console_event(DWORD event) {
  bool closing;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: closing = false; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: closing = true; break;
    default: return FALSE;
  }
  // A second request of the same kind goes to the default handler, which ends the process.
  if (g_stopping[closing].exchange(true)) return FALSE;
  g_on_stop(closing ? SIGTERM : SIGINT);
  // The system ends the process as soon as a close, logoff or shutdown event returns: wait
  // (within the few seconds it allows) until the partial output is dealt with.
  if (closing) WaitForSingleObject(g_handled, 4500);
  return TRUE;
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(w[i]));
  LocalFree(w);
  return args;
}

void prepare_standard_streams() {
  // Missing standard streams are held by the null device, so writes to them quietly go nowhere.
  for (int fd = 0; fd <= 2; ++fd) {
    intptr_t h = _get_osfhandle(fd);
    bool usable = h != -1 && h != -2 && h != 0 &&
                  (GetFileType(reinterpret_cast<HANDLE>(h)) != FILE_TYPE_UNKNOWN ||
                   GetLastError() == NO_ERROR);
    if (usable) continue;
    int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      _dup2(null_fd, fd);
      _close(null_fd);
    }
  }
  // Log entries are UTF-8; a console shows them as such only in the UTF-8 code page.
  SetConsoleOutputCP(CP_UTF8);
}

void install_stop_handlers(void (*on_stop)(int)) {
  g_on_stop = on_stop;
  g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void stop_handled() {
  if (g_handled) SetEvent(g_handled);
}

std::string executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      // A long path comes back in its \\?\ form; the log names it the usual way.
      if (buf.rfind(L"\\\\?\\", 0) == 0 && buf.rfind(L"\\\\?\\UNC\\", 0) != 0) buf.erase(0, 4);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

unsigned processor_count() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

uint64_t address_space_limit() { return 0; }

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace quorvane::platform
