// What a real conversion stopped from the window leaves behind, for Stop, Exit and closing the
// window, in both formats: no JSON list (nor its hidden file) where there was none, an earlier
// JSON list emptied, and a text list of whole lines that the run log, and so the pane, calls
// partial with the number of hashes it holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "gui/conversion_window.h"
#include "report/run_log.h"
#include "tests/faults/release_fixtures.h"
#include "tests/gui/window_cases.h"
#include "tests/support/capture_log.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::log_messages;
using testing::read_file;
using testing::TempDir;

constexpr int kWaitMs = 30000;

class YesPrompter : public Prompter {
 public:
  void error(const std::string& text) override { errors.push_back(text); }
  void info(const std::string& text) override { infos.push_back(text); }
  bool ask_yes_no(const std::string&) override { return true; }
  std::optional<std::string> pick_input_file(const std::string&) override { return {}; }
  std::optional<std::string> pick_output_folder(const std::string&) override { return {}; }
  std::vector<std::string> errors, infos;
};

template <class T>
T* child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  if (!c) ADD_FAILURE() << "no child " << name;
  return c;
}

std::string pane(QWidget& w) {
  return child<QPlainTextEdit>(w, "status")->toPlainText().toStdString();
}

enum class How { kStop, kExit, kClose };

struct StopCase {
  const char* name;
  How how;
  const char* format;
  bool output_existed;  // a list of that name was there before the run
};

class StoppedConversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempDir;
    testing::make_slow_release(shared_->file("slow.db"), false);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { setup_logger_in(dir_.file("log")); }

  // Starts the case's conversion in `w` and, once it is converting rows (for text, once rows
  // have reached the file), stops it the case's way.
  void start_and_stop(ConversionWindow& w, const StopCase& c, const std::string& out) {
    child<QLineEdit>(w, "input_path")->setText(QString::fromStdString(shared_->file("slow.db")));
    child<QLineEdit>(w, "out_folder")->setText(QString::fromStdString(dir_.file("out")));
    child<QLineEdit>(w, "out_name")->setText("NSRL_Hashes");
    child<QComboBox>(w, "output_format")->setCurrentText(c.format);
    child<QPushButton>(w, "convert")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pane(w).find("Estimated progress total") != std::string::npos; }, kWaitMs));
    if (std::string(c.format) == "text") {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            std::error_code ec;
            uintmax_t size = fs::file_size(out, ec);
            return !ec && size > 0;
          },
          kWaitMs));
    } else {
      QTest::qWait(300);  // well inside the row loop
    }
    ASSERT_TRUE(w.converting());
    switch (c.how) {
      case How::kStop: child<QPushButton>(w, "stop")->click(); break;
      case How::kExit: child<QPushButton>(w, "Exit")->click(); break;
      case How::kClose: w.close(); break;
    }
  }

  static TempDir* shared_;
  TempDir dir_;
};
TempDir* StoppedConversion::shared_ = nullptr;

TEST_F(StoppedConversion, LeavesNothingMisleading) {
  const StopCase cases[] = {
      {"StopText", How::kStop, "text", false},
      {"StopJson", How::kStop, "json", false},
      {"StopJsonOverAnEarlierList", How::kStop, "json", true},
      {"ExitText", How::kExit, "text", false},
      {"ExitJson", How::kExit, "json", false},
      {"CloseText", How::kClose, "text", false},
      {"CloseJson", How::kClose, "json", false},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool json = std::string(c.format) == "json";
    fs::remove_all(dir_.file("out"));
    fs::create_directory(dir_.file("out"));
    std::string out = dir_.file(json ? "out/NSRL_Hashes.json" : "out/NSRL_Hashes.txt");
    if (c.output_existed) testing::write_file(out, "an earlier list\n");
    std::string log_before = read_file(log_path());
    YesPrompter prompter;
    std::string shown;  // the pane as the conversion ended
    if (c.how == How::kStop) {
      ConversionWindow w(window_cases::hooks_of(convert_request, &prompter));
      w.show();
      start_and_stop(w, c, out);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !w.converting(); }, kWaitMs));
      shown = pane(w);
      EXPECT_NE(shown.find("\nConversion stopped.\n"), std::string::npos) << shown;
    } else {
      // As the program runs it: the window's own loop, which returns once the window is gone
      // and the conversion's thread has ended.
      QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          auto* w = qobject_cast<ConversionWindow*>(top);
          if (w && w->isVisible()) {
            start_and_stop(*w, c, out);
            return;
          }
        }
        ADD_FAILURE() << "no window shown";
      });
      QTimer guard;  // a failed wait above must not leave the loop running
      guard.setSingleShot(true);
      QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) top->close();
      });
      guard.start(3 * kWaitMs);
      EXPECT_EQ(run_conversion_window(window_cases::hooks_of(convert_request, &prompter)), 0);
      EXPECT_TRUE(guard.isActive()) << "closed by the guard";
    }
    EXPECT_TRUE(prompter.errors.empty()) << prompter.errors[0];
    EXPECT_TRUE(prompter.infos.empty());

    std::vector<std::string> added = log_messages(read_file(log_path()).substr(log_before.size()));
    std::vector<std::string> partial;
    std::copy_if(added.begin(), added.end(), std::back_inserter(partial),
                 [](const std::string& m) { return m.find("partial list") != std::string::npos; });
    std::vector<std::string> files = testing::list_dir(dir_.file("out"));
    if (json) {
      EXPECT_EQ(partial, std::vector<std::string>{});
      if (c.output_existed) {
        EXPECT_EQ(files, std::vector<std::string>{"NSRL_Hashes.json"});
        EXPECT_EQ(read_file(out), "") << "an earlier list left as if this run made it";
      } else {
        EXPECT_EQ(files, std::vector<std::string>{}) << "left behind: " << files[0];
      }
      continue;
    }
    ASSERT_EQ(files, std::vector<std::string>{"NSRL_Hashes.txt"});
    std::string list = read_file(out);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), '\n') << "ends inside a line";
    int lines = static_cast<int>(std::count(list.begin(), list.end(), '\n'));
    EXPECT_EQ(list, testing::md5_list(lines));
    std::string entry = fmt::format("Stopped: {} holds a partial list of {} hashes", out, lines);
    EXPECT_EQ(partial, std::vector<std::string>{entry});
    if (c.how == How::kStop) {
      EXPECT_NE(shown.find(" | WARNING | " + entry + "\n"), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace quorvane
