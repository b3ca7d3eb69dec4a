// Message boxes and the common item dialogs (IFileOpenDialog) of the Win32 window.
#include "gui/win32_dialogs.h"

#include <shobjidl.h>

#include <filesystem>

#include "platform/text.h"
#include "platform/windows_error.h"

namespace quorvane {
namespace {

using platform::narrow;
using platform::wide;

// Releases a COM interface at the end of a scope.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
};

// The system's picker over `owner`: a file (with the one type filter) or a folder, starting
// at `start` (a file's folder and name, or a folder; empty: the system's choice).
std::optional<std::string> pick(HWND owner, bool folder, const std::string& start) {
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog.p)))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  options |= folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  dialog.p->SetOptions(options);
  if (folder) {
    dialog.p->SetTitle(L"Output folder");
  } else {
    dialog.p->SetTitle(L"NSRL database or SQL file");
    const COMDLG_FILTERSPEC filter{L"NSRL DB/SQL", L"*.db;*.sql"};
    dialog.p->SetFileTypes(1, &filter);
  }
  if (!start.empty()) {
    std::error_code ec;
    std::filesystem::path p = platform::to_path(start);
    std::filesystem::path where = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
    ComRef<IShellItem> item;
    if (!where.empty() && SUCCEEDED(SHCreateItemFromParsingName(where.wstring().c_str(), nullptr,
                                                                IID_PPV_ARGS(&item.p)))) {
      dialog.p->SetFolder(item.p);
    }
    if (!folder && where != p) dialog.p->SetFileName(p.filename().wstring().c_str());
  }
  if (FAILED(dialog.p->Show(owner))) return std::nullopt;  // cancelled, or it failed
  ComRef<IShellItem> result;
  if (FAILED(dialog.p->GetResult(&result.p))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string picked = narrow(path);
  CoTaskMemFree(path);
  return picked;
}

}  // namespace

void Win32Dialogs::error(const std::string& text) {
  MessageBoxW(owner_(), wide(text).c_str(), L"Error", MB_OK | MB_ICONERROR);
}

void Win32Dialogs::info(const std::string& text) {
  MessageBoxW(owner_(), wide(text).c_str(), L"Quorvane", MB_OK | MB_ICONINFORMATION);
}

bool Win32Dialogs::ask_yes_no(const std::string& text) {
  // No is the default: Enter must not overwrite.
  return MessageBoxW(owner_(), wide(text).c_str(), L"Quorvane",
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::string> Win32Dialogs::pick_input_file(const std::string& start) {
  return pick(owner_(), false, start);
}

std::optional<std::string> Win32Dialogs::pick_output_folder(const std::string& start) {
  return pick(owner_(), true, start);
}

}  // namespace quorvane
