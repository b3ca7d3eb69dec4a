// The conversion window's Win32 controls, drawn for the window logic.
#include "gui/win32_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

#include "gui/win32_dialogs.h"
#include "platform/windows_error.h"

namespace quorvane {
namespace {

using platform::narrow;
using platform::wide;

// Builds the native window, lays out its controls and carries events between them and the window
// logic. Messages arrive in window_proc(), go to handle() and from there to the logic, which calls
// back through the view methods to read fields and show results. Other threads must not touch the
// controls: they queue calls with post(), and the window's thread runs them on a message or on the
// timer. hwnd_ belongs to the window's thread, while post_target_ and the queue are guarded by
// posted_mu_. The object must outlive the conversion thread, which shutdown() waits for.
constexpr UINT WM_APP_POSTED = WM_APP + 1;  // calls queued by post()
constexpr UINT_PTR TICK_TIMER = 1;
// Both style constants also go into the frame size calculations, which must use the styles the
// window really has.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// WS_EX_ACCEPTFILES is what makes WM_DROPFILES arrive.
constexpr DWORD kExStyle = WS_EX_ACCEPTFILES | WS_EX_CONTROLPARENT;

// Text for an edit control: its lines end in CR LF.
std::wstring control_text(const std::string& utf8) {
  std::wstring w = wide(utf8), out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    // Looks back in the input, so an existing CR LF is left alone: "a\nb" becomes "a\r\nb", and
    // "a\r\nb" stays as it is.
    if (w[i] == L'\n' && (i == 0 || w[i - 1] != L'\r')) out += L'\r';
    out += w[i];
  }
  return out;
}

std::string window_text(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  // One more than the length, for the terminator that GetWindowTextW writes.
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, w.data(), n + 1);
  // The reported length can exceed the text copied, so the string is cut to the second count,
  // which also drops the terminator.
  w.resize(static_cast<size_t>(std::max(n, 0)));
  return narrow(w);
}

std::string combo_text(HWND combo) {
  LRESULT i = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  // Nothing is selected; the form then holds an empty value.
  if (i == CB_ERR) return std::string();
  std::wstring w(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
  LRESULT n = SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(w.data()));
  w.resize(n == CB_ERR ? 0 : static_cast<size_t>(n));
  return narrow(w);
}

// Converts a length given for 96 dpi: 10 at 144 dpi becomes 15.
int scale(int value, unsigned dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// The size of `text` drawn in `font`.
SIZE text_size(HFONT font, const wchar_t* text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
  // The old font goes back before the DC is released; a font still selected into a DC cannot be
  // deleted properly.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

// Average character width and line height of `font`.
SIZE char_cell(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {tm.tmAveCharWidth, tm.tmHeight};
}

// The labels of the form's left column, all one width.
constexpr const wchar_t* kRowLabels[] = {L"Input (.db or .sql):", L"Output folder:",
                                         L"Output filename:", L"Hash type:"};

// A console sink for the run log that hands every entry to `sink`, from any thread.
class FunctionDestination : public TextDestination {
 public:
  // `sink` runs on whichever thread writes the entry, so it must be callable from there.
  explicit FunctionDestination(std::function<void(std::string)> sink) : sink_(std::move(sink)) {}
  bool write(std::string_view text) override {
    // Copied, because the view is only borrowed for this call while the sink may keep the text
    // until later.
    sink_(std::string(text));
    return true;
  }

 private:
  std::function<void(std::string)> sink_;
};

}  // namespace

Win32Window::Win32Window(WindowHooks hooks) {
  // Read before `hooks` is moved into the logic below.
  Prompter* prompter = hooks.prompter;
  if (!prompter) {
    // The handle is looked up each time a dialog opens, as no window exists yet at this point.
    own_prompter_ = std::make_unique<Win32Dialogs>([this] { return hwnd_; });
    prompter = own_prompter_.get();
  }
  WindowView& view = *this;
  // Made before the window, because handle() passes messages on to the logic without testing for
  // it.
  logic_ = std::make_unique<WindowLogic>(view, *prompter, std::move(hooks));

  // A class name can be registered only once per process, so the result is kept for later windows.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Win32Window::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WIN32_WINDOW_CLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw std::runtime_error("the window class could not be registered");
  // window_proc takes hwnd_ from the creation message, so the first messages reach handle().
  HWND hwnd = CreateWindowExW(kExStyle, WIN32_WINDOW_CLASS, L"Quorvane", kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
  if (!hwnd) {
    throw std::runtime_error("no desktop to show it on (CreateWindow failed with error " +
                             std::to_string(GetLastError()) + ")");
  }
  {
    // From here on post() accepts calls; it reads the target under the same lock from other
    // threads.
    MutexLock lock(posted_mu_);
    post_target_ = hwnd_;
  }
  UINT dpi = GetDpiForWindow(hwnd_);
  dpi_ = dpi ? dpi : 96;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  icon_big_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(WIN32_ICON_RESOURCE),
                                            IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), 0));
  icon_small_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(WIN32_ICON_RESOURCE),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  if (icon_big_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
  if (icon_small_) {
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
  }

  // Fonts come first: the minimum size and the layout are both measured from them.
  make_fonts();
  create_controls();
  SIZE client = minimum_client_size();
  RECT frame{0, 0, client.cx, client.cy};
  // Grows the client size by borders and title bar, since SetWindowPos takes the outer size.
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Called directly too, because WM_SIZE comes only if the size really changed, and the controls
  // still need their fonts.
  layout();

  // Log entries may come from other threads, so each is copied into a queued call and reaches the
  // pane on the window's thread.
  logic_->start(std::make_unique<FunctionDestination>(
      [this](std::string entry) { post([this, entry] { append_pane(entry); }); }));
  SetTimer(hwnd_, TICK_TIMER, TICK_MS, nullptr);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetFocus(control(kInputPathId));
}

Win32Window::~Win32Window() {
  // The logic stops first, while the window it may still call exists. Fonts and icons go last,
  // after the controls that use them.
  shutdown();
  // Still set only if the window was never closed; WM_DESTROY clears it, so the window is not
  // destroyed twice.
  if (hwnd_) DestroyWindow(hwnd_);
  free_fonts();
  if (icon_big_) DestroyIcon(icon_big_);
  if (icon_small_) DestroyIcon(icon_small_);
}

void Win32Window::shutdown() {
  // Runs from the message loop's end and again from the destructor, so each step here must bear a
  // second call.
  if (hwnd_) KillTimer(hwnd_, TICK_TIMER);
  logic_->shutdown();
}

// Replaces all three fonts for the current dpi_. The controls keep the handles that layout() gave
// them, so a call to layout() has to follow.
void Win32Window::make_fonts() {
  free_fonts();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi_)) {
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    metrics.lfMessageFont.lfHeight = scale(metrics.lfMessageFont.lfHeight, dpi_);
  }
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  LOGFONTW heading = metrics.lfMessageFont;
  // A negative height asks for the character height without the inner leading. 14 points at 96 dpi
  // give -19, at 144 dpi -28.
  heading.lfHeight = -MulDiv(14, static_cast<int>(dpi_), 72);
  heading.lfWeight = FW_BOLD;
  wcscpy(heading.lfFaceName, L"Segoe UI");
  heading_font_ = CreateFontIndirectW(&heading);
  LOGFONTW pane = metrics.lfMessageFont;
  pane.lfWeight = FW_NORMAL;
  // If the named face is missing, these hints let Windows choose another fixed-pitch font, which
  // keeps log columns aligned.
  pane.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  wcscpy(pane.lfFaceName, L"Consolas");
  pane_font_ = CreateFontIndirectW(&pane);
}

void Win32Window::free_fonts() {
  // Each handle is cleared after deletion, so make_fonts() and the destructor can both call this,
  // even before fonts exist.
  for (HFONT* f : {&font_, &heading_font_, &pane_font_}) {
    if (*f) DeleteObject(*f);
    *f = nullptr;
  }
}

// Makes the controls in tab order: IsDialogMessageW moves the focus in the order they were
// created. Position and size are placeholders until layout() runs.
void Win32Window::create_controls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto make = [&](DWORD ex_style, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    // For a child window the menu argument carries the control's id, which control() and
    // WM_COMMAND use later.
    HWND c = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                             hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                             nullptr);
    if (!c) throw std::runtime_error("a control could not be made");
    return c;
  };
  constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;
  make(0, L"STATIC", L"Quorvane", SS_LEFT, kHeadingId);
  make(0, L"STATIC", kRowLabels[0], SS_LEFT, kInputLabelId);
  make(WS_EX_CLIENTEDGE, L"EDIT", L"", kEdit, kInputPathId);
  make(0, L"BUTTON", L"Browse", WS_TABSTOP | BS_PUSHBUTTON, kInputBrowseId);
  make(0, L"STATIC", kRowLabels[1], SS_LEFT, kFolderLabelId);
  make(WS_EX_CLIENTEDGE, L"EDIT", L"", kEdit, kOutFolderId);
  make(0, L"BUTTON", L"Browse", WS_TABSTOP | BS_PUSHBUTTON, kFolderBrowseId);
  make(0, L"STATIC", kRowLabels[2], SS_LEFT, kNameLabelId);
  make(WS_EX_CLIENTEDGE, L"EDIT", L"NSRL_Hashes", kEdit, kOutNameId);
  make(0, L"STATIC", L"", SS_LEFT, kExtLabelId);
  make(0, L"STATIC", kRowLabels[3], SS_LEFT, kHashLabelId);
  // A drop-down list takes no typed text, so its value is one of the items added below.
  HWND hash = make(0, L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, kHashTypeId);
  make(0, L"STATIC", L"Output format:", SS_LEFT, kFormatLabelId);
  HWND format =
      make(0, L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, kOutputFormatId);
  HWND dedup = make(0, L"BUTTON", L"Deduplicate (Full DB only)", WS_TABSTOP | BS_AUTOCHECKBOX,
                    kDedupId);
  make(0, L"STATIC", L"", SS_ETCHEDHORZ, kSeparatorId);
  HWND convert = make(0, L"BUTTON", L"Convert", WS_TABSTOP | BS_PUSHBUTTON, kConvertId);
  make(0, L"BUTTON", L"Exit", WS_TABSTOP | BS_PUSHBUTTON, kExitId);
  HWND stop = make(0, L"BUTTON", L"Stop", WS_TABSTOP | BS_PUSHBUTTON, kStopId);
  HWND status = make(WS_EX_CLIENTEDGE, L"EDIT", L"",
                     WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                     kStatusId);
  make(0, PROGRESS_CLASSW, L"", PBS_SMOOTH, kProgressId);
  // Keep this one last: layout() takes its presence as the sign that the controls exist.
  make(0, L"STATIC", L"", SS_LEFT, kProgressTextId);

  for (const wchar_t* item : {L"md5", L"sha1"}) {
    SendMessageW(hash, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  // These strings reach the request unchanged. extension_label() compares with "json" exactly, so
  // a renamed item would get ".txt".
  for (const wchar_t* item : {L"text", L"json"}) {
    SendMessageW(format, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  // Selecting by message sends no CBN_SELCHANGE, so the logic hears nothing of these first picks.
  SendMessageW(hash, CB_SETCURSEL, 0, 0);
  SendMessageW(format, CB_SETCURSEL, 0, 0);
  SendMessageW(dedup, BM_SETCHECK, BST_CHECKED, 0);
  EnableWindow(convert, FALSE);
  EnableWindow(stop, FALSE);
  // A multi-line edit holds 32K characters unless told otherwise; a long run logs more.
  SendMessageW(status, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(control(kProgressId), PBM_SETRANGE32, 0, 100);
}

// The smallest client area that fits the form and a pane of 100 columns by 16 lines. It must be
// kept in step with layout(), which spends this space.
SIZE Win32Window::minimum_client_size() const {
  SIZE cell = char_cell(font_);
  SIZE pane = char_cell(pane_font_);
  SIZE zero = text_size(pane_font_, L"0");
  int margin = scale(10, dpi_);
  // The pane's border and the edit control's own margins around its text.
  int edge = 2 * GetSystemMetricsForDpi(SM_CXEDGE, dpi_) + scale(20, dpi_);
  // With a 7 pixel digit, a 17 pixel scroll bar and an edge of 24 this is 741, and two margins of
  // 10 make 761.
  int width = 100 * zero.cx + GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_) + edge;
  int row = cell.cy + scale(10, dpi_);
  int gap = scale(6, dpi_);
  int heading = char_cell(heading_font_).cy;
  int height = heading + 6 * (row + gap) + scale(8, dpi_) + (row + gap) + 16 * pane.cy + edge +
               gap + row;
  return {width + 2 * margin, height + 2 * margin};
}

void Win32Window::layout() {
  if (!hwnd_ || !control(kProgressTextId)) return;  // sized before its controls exist
  RECT client;
  GetClientRect(hwnd_, &client);
  SIZE cell = char_cell(font_);
  int margin = scale(10, dpi_), gap = scale(6, dpi_);
  int row = cell.cy + scale(10, dpi_);
  // Kept right of `left`, so a very narrow window still gives a positive width.
  int left = margin, right = std::max<int>(client.right - margin, left + 1);
  int label_width = 16 * cell.cx;
  // The widest label sets the column, with one character to spare, so the fields line up.
  for (const wchar_t* label : kRowLabels) {
    label_width = std::max<int>(label_width, text_size(font_, label).cx + cell.cx);
  }
  int browse_width = text_size(font_, L"Browse").cx + 4 * cell.cx;
  int ext_width = std::max<int>(6 * cell.cx, text_size(font_, L".json").cx + cell.cx);
  int combo_width = text_size(font_, L"sha1").cx + 3 * cell.cx +
                    GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_);
  // A row of 25 and text of 15 put the label 5 pixels down.
  int label_dy = (row - cell.cy) / 2;  // labels centred on their row's field

  // Moves all controls in one step to avoid flicker. The number is only a starting capacity; the
  // batch grows if needed.
  HDWP batch = BeginDeferWindowPos(24);
  auto place = [&](int id, int x, int y, int w, int h) {
    HWND c = control(id);
    HFONT font = id == kHeadingId ? heading_font_ : id == kStatusId ? pane_font_ : font_;
    // No redraw here; the InvalidateRect at the end repaints everything once.
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The call may return a different handle, so the result must replace `batch`. Widths and
    // heights that came out zero or negative in a small window become 1.
    batch = DeferWindowPos(batch, c, nullptr, x, y, std::max(w, 1), std::max(h, 1),
                           SWP_NOZORDER | SWP_NOACTIVATE);
  };
  int y = margin;
  int heading = char_cell(heading_font_).cy;
  place(kHeadingId, left, y, right - left, heading);
  y += heading + gap;

  int field_x = left + label_width;
  // One line of the form: a label, a field that stretches, and a fixed-width control at the right
  // edge.
  struct Row {
    int label, field, extra, extra_width;
  } rows[] = {{kInputLabelId, kInputPathId, kInputBrowseId, browse_width},
              {kFolderLabelId, kOutFolderId, kFolderBrowseId, browse_width},
              {kNameLabelId, kOutNameId, kExtLabelId, ext_width}};
  for (const Row& r : rows) {
    place(r.label, left, y + label_dy, label_width, cell.cy);
    int extra_x = right - r.extra_width;
    // The field takes what is left: from 130 to an extra at 681 with a gap of 6, it is 545 wide.
    place(r.field, field_x, y, extra_x - gap - field_x, row);
    // The extension is plain text and is centred like a label, while a Browse button fills the
    // row.
    bool is_label = r.extra == kExtLabelId;
    place(r.extra, extra_x, is_label ? y + label_dy : y, r.extra_width, is_label ? cell.cy : row);
    y += row + gap;
  }

  place(kHashLabelId, left, y + label_dy, label_width, cell.cy);
  place(kHashTypeId, field_x, y, combo_width, 6 * row);  // the height includes the list
  int format_label_x = field_x + combo_width + scale(20, dpi_);
  int format_label_width = text_size(font_, L"Output format:").cx + cell.cx / 2;
  place(kFormatLabelId, format_label_x, y + label_dy, format_label_width, cell.cy);
  place(kOutputFormatId, format_label_x + format_label_width, y, combo_width, 6 * row);
  y += row + gap;

  int check = GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi_);
  place(kDedupId, left, y, text_size(font_, L"Deduplicate (Full DB only)").cx + check + 2 * cell.cx,
        row);
  y += row + gap;
  place(kSeparatorId, left, y + scale(3, dpi_), right - left, 2);
  y += scale(8, dpi_);

  int button_width = std::max<int>(text_size(font_, L"Convert").cx + 4 * cell.cx, 10 * cell.cx);
  int x = left;
  for (int id : {kConvertId, kExitId, kStopId}) {
    place(id, x, y, button_width, row);
    x += button_width + gap;
  }
  y += row + gap;

  // A fixed width from a sample text, so the bar does not change its length as the text changes.
  int progress_text_width = text_size(font_, L"100% - about 59 min left").cx + 2 * cell.cx;
  // The progress row never rises above the top of the pane, however low the window is.
  int bottom = std::max<int>(client.bottom - margin, y + row);
  int bar_y = bottom - row;
  // The pane takes all remaining height, so enlarging the window gives more log lines.
  place(kStatusId, left, y, right - left, bar_y - gap - y);
  int bar_width = right - left - progress_text_width - gap;
  place(kProgressId, left, bar_y + scale(2, dpi_), bar_width, row - scale(4, dpi_));
  place(kProgressTextId, left + bar_width + gap, bar_y + label_dy, progress_text_width, cell.cy);
  EndDeferWindowPos(batch);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Reads the controls afresh on each call. The texts are raw; trimming is left to the functions
// that use the values.
FormValues Win32Window::values() const {
  FormValues v;
  v.input_path = window_text(control(kInputPathId));
  v.out_folder = window_text(control(kOutFolderId));
  v.out_name = window_text(control(kOutNameId));
  v.hash_type = combo_text(control(kHashTypeId));
  v.output_format = combo_text(control(kOutputFormatId));
  v.dedup = SendMessageW(control(kDedupId), BM_GETCHECK, 0, 0) == BST_CHECKED;
  return v;
}

void Win32Window::set_convert_enabled(bool enabled) {
  EnableWindow(control(kConvertId), enabled);
}

void Win32Window::set_stop_enabled(bool enabled) {
  HWND stop = control(kStopId);
  // A disabled control that has the focus leaves the keyboard nowhere.
  if (!enabled && GetFocus() == stop) SetFocus(control(kConvertId));
  EnableWindow(stop, enabled);
}

void Win32Window::set_ext_label(const std::string& text) {
  SetWindowTextW(control(kExtLabelId), wide(text).c_str());
}

void Win32Window::set_field(DroppedPath::Field field, const std::string& text) {
  // Anything but kInput goes to the folder field, so kNone must not be passed. Setting the text
  // makes the edit control send EN_CHANGE, which reaches the logic as if the user had typed.
  SetWindowTextW(control(field == DroppedPath::kInput ? kInputPathId : kOutFolderId),
                 wide(text).c_str());
}

void Win32Window::append_pane(const std::string& text) {
  // The handle is cleared on destruction, and text arriving after that is dropped.
  if (!hwnd_) return;
  HWND pane = control(kStatusId);
  std::wstring w = control_text(text);
  // The caret goes to the end; the edit control scrolls it into view.
  LRESULT end = GetWindowTextLengthW(pane);
  // An empty selection at the end makes the next message insert there and replace nothing.
  SendMessageW(pane, EM_SETSEL, end, end);
  SendMessageW(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
}

// append_pane() turns the line break into the CR LF that the edit control needs.
void Win32Window::print_line(const std::string& line) { append_pane(line + "\n"); }

void Win32Window::show_progress(const ProgressDisplay& display) {
  HWND bar = control(kProgressId);
  LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  bool marquee = (style & PBS_MARQUEE) != 0;
  // The style bit records the current mode, so an unchanged mode leaves a running animation alone.
  if (display.busy != marquee) {
    // The style must be set before PBM_SETMARQUEE, which works only on a bar that has it.
    SetWindowLongPtrW(bar, GWL_STYLE, display.busy ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, display.busy, 30);
  }
  // While busy, `percent` has no meaning and is not shown.
  if (!display.busy) {
    SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar, PBM_SETPOS, display.percent, 0);
  }
  SetWindowTextW(control(kProgressTextId), wide(display.text).c_str());
}

// May be called from any thread. Calls run later on the window's thread, in the order they were
// queued.
void Win32Window::post(std::function<void()> call) {
  // Held through PostMessageW as well, so WM_DESTROY cannot clear the target between the test and
  // its use.
  MutexLock lock(posted_mu_);
  if (!post_target_) return;  // the window is gone
  posted_.push_back(std::move(call));
  // One message wakes the window for every call queued before it runs; should the post fail
  // (a full queue), the timer runs the calls.
  if (posted_.size() == 1) PostMessageW(post_target_, WM_APP_POSTED, 0, 0);
}

// Runs queued calls until none is left, including those added while it works.
void Win32Window::run_posted() {
  for (;;) {
    std::function<void()> call;
    {
      MutexLock lock(posted_mu_);
      if (posted_.empty()) return;
      call = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs outside the lock, so other threads can queue meanwhile and the call itself may use
    // post().
    call();
  }
}

// Sees each message before it is dispatched. True means it has been dealt with and must not be
// dispatched again.
bool Win32Window::pre_translate(MSG& msg) {
  // Messages for other windows, such as a dialog's, take the normal way.
  if (!hwnd_ || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  if ((msg.message == WM_KEYDOWN || msg.message == WM_CHAR) && msg.wParam == VK_RETURN) {
    int id = GetDlgCtrlID(msg.hwnd);
    // The combo box's own edit or list reports to the combo box.
    HWND parent = GetParent(msg.hwnd);
    if (parent && parent != hwnd_) id = GetDlgCtrlID(parent);
    switch (id) {
      case kInputPathId:
      case kOutFolderId:
      case kOutNameId:
      case kHashTypeId:
      case kOutputFormatId:
      case kDedupId:
        // Only the key press acts; the WM_CHAR that belongs to it is swallowed, so one Enter
        // counts once.
        if (msg.message == WM_KEYDOWN) logic_->on_enter();
        return true;  // the character too: a single-line edit would beep
      default:
        break;
    }
  }
  // Gives the plain window a dialog's keyboard handling, such as Tab between controls.
  return IsDialogMessageW(hwnd_, &msg) != 0;
}

// Passes a control's notification to the logic. The code must be tested as well as the id, because
// one control sends several kinds, focus changes among them.
void Win32Window::on_command(int id, int code) {
  switch (id) {
    case kInputPathId:
    case kOutFolderId:
    case kOutNameId:
      if (code == EN_CHANGE) logic_->on_fields_changed();
      break;
    case kHashTypeId:
      if (code == CBN_SELCHANGE) logic_->on_fields_changed();
      break;
    case kOutputFormatId:
      if (code == CBN_SELCHANGE) logic_->on_format_changed();
      break;
    case kInputBrowseId:
      if (code == BN_CLICKED) logic_->pick_input();
      break;
    case kFolderBrowseId:
      if (code == BN_CLICKED) logic_->pick_folder();
      break;
    case kConvertId:
      // A click sent to a disabled button must not count either.
      if (code == BN_CLICKED && IsWindowEnabled(control(kConvertId))) logic_->on_convert();
      break;
    case kStopId:
      if (code == BN_CLICKED && IsWindowEnabled(control(kStopId))) logic_->on_stop();
      break;
    case kExitId:
      // Takes the same route as the title bar's close button, and is posted so that the window is
      // destroyed only after this handler returns.
      if (code == BN_CLICKED) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Brings the `this` given to CreateWindowExW. Messages sent before it find no object and get the
  // default handling.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // WM_DESTROY clears hwnd_, so the messages that still follow it go to the default handling too.
  if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, msg, wparam, lparam);
  // An empty optional, not a zero result, means unhandled; zero is a valid answer.
  if (std::optional<LRESULT> r = self->handle(msg, wparam, lparam)) return *r;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::optional<LRESULT> Win32Window::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      on_command(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_TIMER:
      if (wparam == TICK_TIMER) {
        // Queued calls run before the tick, which also covers a wake-up message that could not be
        // posted.
        run_posted();
        logic_->on_tick();
      }
      return 0;
    case WM_APP_POSTED:
      run_posted();
      return 0;
    case WM_SIZE:
      layout();
      return 0;
    case WM_GETMINMAXINFO: {
      // Sent during creation as well, before there is a font to measure with.
      if (!font_) break;
      SIZE client = minimum_client_size();
      RECT frame{0, 0, client.cx, client.cy};
      AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi_);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: new fonts, the size Windows suggests, a new
      // layout.
      dpi_ = HIWORD(wparam) ? HIWORD(wparam) : 96;
      // Made before the resize, which can ask for the minimum size and lay out the controls at
      // once.
      make_fonts();
      const RECT* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wparam);
      std::vector<std::string> paths;
      // This index asks for the number of dropped items.
      UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < n; ++i) {
        // The length query leaves out the terminator: a path of 7 characters needs a buffer of 8,
        // and the second call returns 7 for the final size.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(narrow(path));
      }
      // Frees the drop's memory; the paths were copied above.
      DragFinish(drop);
      logic_->drop(paths, true);
      return 0;
    }
    case WM_CLOSE:
      // Closing never waits: a running conversion is asked to stop at its next row, and
      // shutdown() waits for its thread.
      logic_->on_close();
      // The timer stops before destruction, so no new ticks are made for a window that is going
      // away.
      KillTimer(hwnd_, TICK_TIMER);
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY: {
      {
        MutexLock lock(posted_mu_);
        // Under the lock, a later post() sees no target and drops its call. Calls still queued are
        // dropped as well, since their controls are going.
        post_target_ = nullptr;
        posted_.clear();
      }
      hwnd_ = nullptr;
      // Ends the thread's message loop only when the owner asked for it; a window run inside
      // another loop must not stop that loop.
      if (quit_when_closed_) PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return std::nullopt;
}

int run_win32_window(WindowHooks hooks) {
  Win32Window window(std::move(hooks));
  window.quit_when_closed();
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, and both end the loop.
  while (!window.closed() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (window.pre_translate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window is gone by now, but a conversion may still be winding down; this waits for it
  // before returning.
  window.shutdown();
  return 0;
}

}  // namespace quorvane
