// The real Win32 conversion window, made in this process and driven through its messages (texts
// set, items picked, buttons clicked, Enter posted, files dropped) as a user's actions would
// send them; under wine it needs no display (the null graphics driver). The cases that are the
// same for the Qt window come from window_cases.h.
#include "gui/win32_window.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "gui/window_icon.h"
#include "platform/windows_error.h"
#include "report/failure.h"
#include "report/run_log.h"
#include "tests/gui/window_cases.h"
#include "tests/support/capture_log.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using platform::narrow;
using platform::wide;
using testing::log_messages;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using window_cases::BlockingConversion;
using window_cases::FakePrompter;

// Generous: a loaded two-core machine can be slow, and waits end as soon as they are met.
constexpr int kWaitMs = 30000;

std::string text_of(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  w.resize(static_cast<size_t>(GetWindowTextW(hwnd, w.data(), n + 1)));
  return narrow(w);
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_logger_in(dir.file("log"));
    db = dir.file("rel.db");
    testing::make_database(db, testing::minimal_schema_sql() + window_cases::kRows);
    fs::create_directory(dir.file("out"));
  }

  std::unique_ptr<Win32Window> make_window(ConvertFunction convert = convert_request) {
    return make_window(window_cases::hooks_of(std::move(convert), &prompter));
  }
  std::unique_ptr<Win32Window> make_window(WindowHooks hooks) {
    auto w = std::make_unique<Win32Window>(std::move(hooks));
    window = w.get();
    pump();
    return w;
  }

  // Runs the messages waiting for this thread, the window's filter first, as its loop does.
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (window && !window->closed() && window->pre_translate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Runs messages until `done` holds; false after kWaitMs.
  bool wait_for(const std::function<bool()>& done) {
    DWORD start = GetTickCount();
    for (;;) {
      pump();
      if (done()) return true;
      if (GetTickCount() - start > static_cast<DWORD>(kWaitMs)) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  // Runs messages for at least `ms` (for "nothing happens meanwhile" checks).
  void pump_for(int ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(ms)) {
      pump();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

  HWND control(int id) { return window->control(id); }
  void set_text(int id, const std::string& text) {
    SetWindowTextW(control(id), wide(text).c_str());  // the edit reports EN_CHANGE
    pump();
  }
  std::string text(int id) { return text_of(control(id)); }
  // Picks item `index` as the user does: the list changes, then the window hears of it.
  void pick(int id, int index) {
    SendMessageW(control(id), CB_SETCURSEL, index, 0);
    SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control(id)));
    pump();
  }
  void click(int id) {
    SendMessageW(control(id), BM_CLICK, 0, 0);
    pump();
  }
  void set_checked(int id, bool on) {
    SendMessageW(control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  bool enabled(int id) { return IsWindowEnabled(control(id)) != 0; }
  std::string pane() { return testing::unix_lines(text(kStatusId)); }
  int bar_position() { return static_cast<int>(SendMessageW(control(kProgressId), PBM_GETPOS, 0, 0)); }
  bool bar_busy() { return (GetWindowLongPtrW(control(kProgressId), GWL_STYLE) & PBS_MARQUEE) != 0; }

  void fill(const std::string& input, const std::string& folder,
            const std::string& name = "NSRL_Hashes") {
    set_text(kInputPathId, input);
    set_text(kOutFolderId, folder);
    set_text(kOutNameId, name);
  }
  void convert_and_wait() {
    click(kConvertId);
    ASSERT_TRUE(wait_for([&] { return !window->converting(); }));
  }
  std::string log_file() { return read_file(log_path()); }

  TempDir dir;
  std::string db;
  FakePrompter prompter;
  Win32Window* window = nullptr;
};

TEST_F(Win32WindowTest, FreshWindow) {
  auto w = make_window();
  EXPECT_EQ(text_of(w->hwnd()), "Quorvane");
  EXPECT_TRUE(IsWindowVisible(w->hwnd()));
  EXPECT_FALSE(enabled(kConvertId));
  EXPECT_FALSE(enabled(kStopId));
  EXPECT_TRUE(enabled(kExitId));
  EXPECT_EQ(text(kExtLabelId), ".txt");
  EXPECT_EQ(text(kOutNameId), "NSRL_Hashes");
  EXPECT_EQ(text(kInputPathId), "");
  EXPECT_EQ(text(kOutFolderId), "");
  EXPECT_EQ(SendMessageW(control(kDedupId), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(pane(), "");
  EXPECT_TRUE(GetWindowLongPtrW(control(kStatusId), GWL_STYLE) & ES_READONLY);
  // The texts, in the order of the form.
  const std::pair<int, const char*> texts[] = {
      {kHeadingId, "Quorvane"},        {kInputLabelId, "Input (.db or .sql):"},
      {kFolderLabelId, "Output folder:"}, {kNameLabelId, "Output filename:"},
      {kHashLabelId, "Hash type:"},    {kFormatLabelId, "Output format:"},
      {kDedupId, "Deduplicate (Full DB only)"}, {kConvertId, "Convert"},
      {kExitId, "Exit"},               {kStopId, "Stop"},
  };
  for (const auto& [id, expected] : texts) EXPECT_EQ(text(id), expected) << id;
  for (int i = 1; i < static_cast<int>(std::size(texts)); ++i) {
    RECT a, b;
    GetWindowRect(control(texts[i - 1].first), &a);
    GetWindowRect(control(texts[i].first), &b);
    EXPECT_TRUE(b.top > a.top || (b.top == a.top && b.left > a.left)) << texts[i].second;
  }
  struct Pick {
    int id;
    std::vector<std::string> items;
  };
  for (const Pick& p : {Pick{kHashTypeId, {"md5", "sha1"}}, Pick{kOutputFormatId, {"text", "json"}}}) {
    HWND box = control(p.id);
    std::vector<std::string> items;
    for (int i = 0; i < SendMessageW(box, CB_GETCOUNT, 0, 0); ++i) {
      wchar_t item[16] = {};
      SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
      items.push_back(narrow(item));
    }
    EXPECT_EQ(items, p.items) << p.id;
    EXPECT_EQ(SendMessageW(box, CB_GETCURSEL, 0, 0), 0) << p.id;
    EXPECT_EQ(GetWindowLongPtrW(box, GWL_STYLE) & 3, CBS_DROPDOWNLIST) << p.id;  // read-only
  }
  // The icon, from the executable's resources, and the heading's font.
  EXPECT_NE(SendMessageW(w->hwnd(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(w->hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
  LOGFONTW heading{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control(kHeadingId), WM_GETFONT, 0, 0)),
             sizeof(heading), &heading);
  EXPECT_EQ(narrow(heading.lfFaceName), "Segoe UI");
  EXPECT_EQ(heading.lfWeight, FW_BOLD);
  EXPECT_EQ(heading.lfHeight, -MulDiv(14, static_cast<int>(w->dpi()), 72));
}

TEST_F(Win32WindowTest, ExtensionLabelFollowsTheFormat) {
  auto w = make_window();
  set_text(kOutNameId, "hashes.json");
  pick(kOutputFormatId, 1);
  EXPECT_EQ(text(kExtLabelId), ".json");  // shown even though the name already ends in it
  pick(kOutputFormatId, 0);
  EXPECT_EQ(text(kExtLabelId), ".txt");
}

TEST_F(Win32WindowTest, ConvertFollowsTheForm) {
  auto w = make_window();
  for (const window_cases::ReadinessCase& c : window_cases::readiness_cases(dir, db)) {
    fill(c.input, c.folder, c.name);
    EXPECT_EQ(enabled(kConvertId), c.enabled) << c.input << " | " << c.folder << " | " << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  // A file appearing on disk: no message tells of it, the timer notices.
  std::string later = dir.file("later.db");
  fill(later, dir.file("out"));
  EXPECT_FALSE(enabled(kConvertId));
  write_file(later, "x");
  EXPECT_TRUE(wait_for([&] { return enabled(kConvertId); }));
  fs::remove(later);
  EXPECT_TRUE(wait_for([&] { return !enabled(kConvertId); }));
}

TEST_F(Win32WindowTest, OverwritePrompt) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    prompter = FakePrompter();
    prompter.answer_yes = yes;
    auto w = make_window();
    std::string out = dir.file("out") + "\\NSRL_Hashes.txt";
    write_file(out, "old content that is longer than the hashes\n");
    fill(db, dir.file("out"));
    click(kConvertId);
    ASSERT_TRUE(wait_for([&] { return !w->converting(); }));
    EXPECT_EQ(prompter.questions,
              std::vector<std::string>{"Output file already exists:\n\n" + out + "\n\nOverwrite?"});
    if (yes) {
      EXPECT_EQ(read_file(out), window_cases::kMd5List);
      EXPECT_EQ(prompter.infos.size(), 1u);
    } else {
      EXPECT_EQ(pane(), "");
      EXPECT_FALSE(w->job_running());
      EXPECT_TRUE(enabled(kConvertId));
      EXPECT_EQ(read_file(out), "old content that is longer than the hashes\n");
    }
  }
}

// A full run of the real engine: the pane shows the request, every log entry of the run (also
// in the log file) and the result; the window's own lines never reach the log file.
TEST_F(Win32WindowTest, RealConversion) {
  auto w = make_window();
  std::string log_before = log_file();
  fill("  \"" + db + "\" ", dir.file("out"));
  convert_and_wait();
  std::string out = dir.file("out") + "\\NSRL_Hashes.txt";
  std::string request = "\nInput:  " + db + "\nOutput: " + out +
                        "\nHash:   md5 | Format: text | Dedup (Full DB): True"
                        "\n\nStarting conversion...\n";
  std::string result = "\nConversion complete.\nOutput written: " + out +
                       "\nSummary: {'mode': 'db', 'exported': 3, 'view': 'DISTINCT_HASH'}\n";
  std::string shown = pane();
  ASSERT_EQ(shown.substr(0, request.size()), request);
  ASSERT_GE(shown.size(), request.size() + result.size());
  EXPECT_EQ(shown.substr(shown.size() - result.size()), result);
  std::string middle = shown.substr(request.size(), shown.size() - request.size() - result.size());
  std::string log_added = log_file().substr(log_before.size());
  EXPECT_EQ(middle, log_added);
  std::vector<std::string> messages = log_messages(middle);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Processing complete: 3 hashes exported (100.00%)"),
            messages.end());
  EXPECT_EQ(log_added.find("Starting conversion"), std::string::npos);
  EXPECT_EQ(prompter.infos, std::vector<std::string>{"Conversion complete.\n\nOutput:\n" + out});
  EXPECT_TRUE(prompter.errors.empty());
  EXPECT_EQ(bar_position(), 100);
  EXPECT_EQ(text(kProgressTextId), "100%");
  EXPECT_TRUE(enabled(kConvertId));
  EXPECT_EQ(read_file(out), window_cases::kMd5List);
  EXPECT_EQ(testing::read_bytes(out), "A1MD5\r\nB2MD5\r\nC3MD5\r\n");
}

TEST_F(Win32WindowTest, FailuresShowTheMessage) {
  std::string schema = dir.file("RDS_2024.03.1_modern_minimal.schema.sql");
  write_file(schema, "CREATE TABLE x(y);\n");
  struct Case {
    std::string input;
    ConvertFunction convert;
    std::string message;
  };
  const Case cases[] = {
      {schema, convert_request,
       "Schema SQL provided but matching .db or *_delta.sql could not be found in the same folder."},
      {db, [](const ConversionRequest&, const RunContext&) -> ConversionSummary { throw RuntimeFailure(""); }, ""},
      {db, [](const ConversionRequest&, const RunContext&) -> ConversionSummary { throw 7; }, "Unknown error"},
  };
  for (const Case& c : cases) {
    prompter = FakePrompter();
    auto w = make_window(c.convert);
    fill(c.input, dir.file("out"));
    convert_and_wait();
    EXPECT_EQ(prompter.errors, std::vector<std::string>{"Conversion failed:\n\n" + c.message});
    std::string tail = "\nConversion failed:\n" + c.message + "\n";
    std::string shown = pane();
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    EXPECT_TRUE(enabled(kConvertId));
    EXPECT_EQ(bar_position(), 0);
  }
}

// Busy: Convert stays off, the request is fixed, the bar has no total; Stop ends the job at its
// next row with a line in the pane and no pop-up; then the window converts again.
TEST_F(Win32WindowTest, BusyWindowAndStop) {
  BlockingConversion job;
  auto w = make_window(job.function());
  fill(db, dir.file("out"));
  click(kConvertId);
  ASSERT_TRUE(wait_for([&] { return job.started.load(); }));
  EXPECT_TRUE(w->converting());
  EXPECT_FALSE(enabled(kConvertId));
  EXPECT_TRUE(enabled(kStopId));
  EXPECT_TRUE(bar_busy());
  fill(db, dir.file("out"), "other");
  pick(kOutputFormatId, 1);
  set_checked(kDedupId, false);
  pump_for(600);
  EXPECT_FALSE(enabled(kConvertId));
  EXPECT_EQ(text(kExtLabelId), ".json");
  click(kConvertId);  // a disabled button does nothing
  EXPECT_EQ(job.seen.out_path, dir.file("out") + "\\NSRL_Hashes.txt");
  EXPECT_EQ(job.seen.out_fmt, "text");
  EXPECT_TRUE(job.seen.dedup);

  click(kStopId);
  EXPECT_FALSE(enabled(kStopId));  // asked once
  ASSERT_TRUE(wait_for([&] { return !w->converting(); }));
  EXPECT_TRUE(job.finished);
  EXPECT_FALSE(job.stop.requested());
  const std::string tail = "\n\nStarting conversion...\n\nConversion stopped.\n";
  std::string shown = pane();
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  EXPECT_TRUE(prompter.errors.empty());
  EXPECT_TRUE(prompter.infos.empty());
  EXPECT_FALSE(bar_busy());
  EXPECT_TRUE(enabled(kConvertId));

  job.released = true;
  convert_and_wait();
  EXPECT_EQ(prompter.infos.size(), 1u);
}

// A drop of `paths` from Explorer: the shell's HDROP, which the window frees.
void drop_files(HWND hwnd, const std::vector<std::string>& paths) {
  std::wstring list;
  for (const std::string& p : paths) list += wide(p) + L'\0';
  list += L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
  files->pFiles = sizeof(DROPFILES);
  files->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), list.data(),
         list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

TEST_F(Win32WindowTest, DropsFillTheirFields) {
  auto w = make_window();
  for (const window_cases::DropCase& c : window_cases::drop_cases(dir, db)) {
    // The shell drops files only: no web address comes this way.
    if (std::any_of(c.paths.begin(), c.paths.end(), [](auto& p) { return p.empty(); })) continue;
    SCOPED_TRACE(c.name);
    set_text(kInputPathId, "before");
    set_text(kOutFolderId, "before");
    set_text(kOutNameId, "name");
    drop_files(w->hwnd(), c.paths);
    pump();
    EXPECT_EQ(text(kInputPathId),
              c.field && std::string(c.field) == "input_path" ? c.value : "before");
    EXPECT_EQ(text(kOutFolderId),
              c.field && std::string(c.field) == "out_folder" ? c.value : "before");
    EXPECT_EQ(text(kOutNameId), "name");
  }
  for (const std::string& p : {db, dir.file("out")}) drop_files(w->hwnd(), {p});
  pump();
  EXPECT_TRUE(enabled(kConvertId));
}

// Enter, posted to any field as the keyboard would, presses Convert when it is enabled and does
// nothing when it is not.
TEST_F(Win32WindowTest, EnterInAFieldConverts) {
  for (int field : {kInputPathId, kOutFolderId, kOutNameId, kHashTypeId, kOutputFormatId, kDedupId}) {
    SCOPED_TRACE(field);
    fs::remove_all(dir.file("out"));
    fs::create_directory(dir.file("out"));
    auto w = make_window();
    fill(db, dir.file("missing"));
    PostMessageW(control(field), WM_KEYDOWN, VK_RETURN, 0);
    pump();
    EXPECT_FALSE(w->converting());
    EXPECT_EQ(pane(), "");

    fill(db, dir.file("out"));
    ASSERT_TRUE(enabled(kConvertId));
    PostMessageW(control(field), WM_KEYDOWN, VK_RETURN, 0);
    pump();
    EXPECT_TRUE(w->converting() || fs::exists(dir.file("out") + "\\NSRL_Hashes.txt"));
    ASSERT_TRUE(wait_for([&] { return !w->converting(); }));
    EXPECT_EQ(read_file(dir.file("out") + "\\NSRL_Hashes.txt"), window_cases::kMd5List);
  }
  EXPECT_TRUE(prompter.errors.empty());
}

TEST_F(Win32WindowTest, PickersFillTheirInputs) {
  auto w = make_window();
  set_text(kInputPathId, db);
  prompter.picked_file = dir.file("picked.db");
  click(kInputBrowseId);
  EXPECT_EQ(text(kInputPathId), dir.file("picked.db"));
  EXPECT_EQ(prompter.starts.back(), db);  // starts where the field points
  prompter.picked_folder = dir.file("out");
  click(kFolderBrowseId);
  EXPECT_EQ(text(kOutFolderId), dir.file("out"));
  prompter.picked_folder.reset();  // cancelled: the field keeps its text
  click(kFolderBrowseId);
  EXPECT_EQ(text(kOutFolderId), dir.file("out"));
}

// Paths beyond ASCII go through the window as UTF-16 and come out as the same UTF-8.
TEST_F(Win32WindowTest, PathsBeyondAscii) {
  std::string folder = dir.file("Ausgabe \xC3\xA4\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC");
  fs::create_directory(platform::wide(folder));
  auto w = make_window();
  fill(db, folder, "Hashes \xC3\xA9");
  EXPECT_EQ(text(kOutFolderId), folder);
  ASSERT_TRUE(enabled(kConvertId));
  convert_and_wait();
  std::string out = folder + "\\Hashes \xC3\xA9.txt";
  EXPECT_EQ(prompter.infos, std::vector<std::string>{"Conversion complete.\n\nOutput:\n" + out});
  EXPECT_EQ(read_file(out), window_cases::kMd5List);
}

// Log entries from several threads reach the pane whole and, per thread, in order.
TEST_F(Win32WindowTest, PaneTakesLogEntriesFromAnyThread) {
  auto w = make_window();
  window_cases::log_from_threads();
  const int entries = window_cases::kLogThreads * window_cases::kLogEntries;
  ASSERT_TRUE(wait_for([&] { return log_messages(pane()).size() == size_t(entries); }));
  window_cases::expect_entries_in_order(log_messages(pane()));
}

// Exit, or closing the window, while a conversion runs: the window goes at once, the job is
// told to stop, and the window's end waits for its thread.
TEST_F(Win32WindowTest, LeavingWhileBusy) {
  for (bool use_exit_button : {true, false}) {
    BlockingConversion job;
    auto w = make_window(job.function());
    fill(db, dir.file("out"));
    click(kConvertId);
    ASSERT_TRUE(wait_for([&] { return job.started.load(); }));
    if (use_exit_button) {
      click(kExitId);
    } else {
      SendMessageW(w->hwnd(), WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(wait_for([&] { return w->closed(); }));
    EXPECT_TRUE(job.told_to_stop);
    w->shutdown();
    EXPECT_TRUE(job.finished);
    EXPECT_FALSE(job.released);
    pump();
    EXPECT_TRUE(prompter.errors.empty());  // no pop-up after the window closed
    window = nullptr;
    w.reset();
    log("after the window");  // the pane is gone: this must not reach it
  }
}

// At 100%, 150% and 200%: every text fits its control, no two controls overlap, and the pane
// holds 100 characters by 16 lines of its font. The window hears of a new scale as Windows
// tells it when it moves to another monitor.
TEST_F(Win32WindowTest, ReadableAtEveryScale) {
  auto w = make_window();
  for (unsigned dpi : {96u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    RECT r;
    GetWindowRect(w->hwnd(), &r);
    SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    pump();
    EXPECT_EQ(w->dpi(), dpi);
    LOGFONTW heading{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control(kHeadingId), WM_GETFONT, 0, 0)),
               sizeof(heading), &heading);
    EXPECT_EQ(heading.lfHeight, -MulDiv(14, static_cast<int>(dpi), 72));

    std::vector<std::pair<int, RECT>> placed;
    HDC dc = GetDC(w->hwnd());
    for (int id = kHeadingId; id <= kProgressTextId; ++id) {
      HWND c = control(id);
      ASSERT_NE(c, nullptr) << id;
      RECT box;
      GetWindowRect(c, &box);
      MapWindowPoints(nullptr, w->hwnd(), reinterpret_cast<POINT*>(&box), 2);
      RECT client;
      GetClientRect(w->hwnd(), &client);
      EXPECT_GE(box.left, 0) << id;
      EXPECT_LE(box.right, client.right) << id;
      EXPECT_LE(box.bottom, client.bottom) << id;
      for (const auto& [other, other_box] : placed) {
        RECT both;
        EXPECT_FALSE(IntersectRect(&both, &box, &other_box)) << id << " overlaps " << other;
      }
      placed.push_back({id, box});
      std::wstring label = wide(text_of(c));
      if (label.empty() || id == kStatusId || id == kOutNameId) continue;
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)));
      SIZE size;
      GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
      SelectObject(dc, old);
      int room = box.right - box.left - (id == kDedupId ? GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) : 0);
      EXPECT_LE(size.cx, room) << id;
      EXPECT_LE(size.cy, box.bottom - box.top) << id;
    }
    HWND status = control(kStatusId);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    SIZE zero;
    GetTextExtentPoint32W(dc, L"0", 1, &zero);
    SelectObject(dc, old);
    ReleaseDC(w->hwnd(), dc);
    RECT pane_client;
    GetClientRect(status, &pane_client);
    EXPECT_GE(pane_client.right - GetSystemMetricsForDpi(SM_CXVSCROLL, dpi), 100 * zero.cx);
    EXPECT_GE(pane_client.bottom, 16 * tm.tmHeight);
  }
}

}  // namespace
}  // namespace quorvane
