// The real conversion window driven under Qt's offscreen platform: its fresh state, the live
// readiness test, the overwrite prompt, real and failing conversions, the busy state, Stop,
// the time left, drops and Enter, leaving while a conversion runs, and a screenshot.
#include "gui/conversion_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <thread>

#include "gui/window_icon.h"
#include "report/failure.h"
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
using testing::write_file;

// Generous: a loaded two-core machine can be slow, and waits end as soon as they are met.
constexpr int kWaitMs = 30000;

using window_cases::BlockingConversion;
using window_cases::FakePrompter;
using window_cases::kRows;

template <class T>
T* child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  if (!c) ADD_FAILURE() << "no child " << name;
  return c;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_logger_in(dir.file("log"));
    db = dir.file("rel.db");
    testing::make_database(db, testing::minimal_schema_sql() + kRows);
    fs::create_directory(dir.file("out"));
  }

  std::unique_ptr<ConversionWindow> make_window(ConvertFunction convert = convert_request) {
    return make_window(window_cases::hooks_of(std::move(convert), &prompter));
  }
  std::unique_ptr<ConversionWindow> make_window(WindowHooks hooks) {
    auto w = std::make_unique<ConversionWindow>(std::move(hooks));
    w->show();
    return w;
  }

  // Fills the form through its widgets and lets the window react.
  void fill(ConversionWindow& w, const std::string& input, const std::string& folder,
            const std::string& name = "NSRL_Hashes") {
    child<QLineEdit>(w, "input_path")->setText(QString::fromStdString(input));
    child<QLineEdit>(w, "out_folder")->setText(QString::fromStdString(folder));
    child<QLineEdit>(w, "out_name")->setText(QString::fromStdString(name));
  }

  bool convert_enabled(ConversionWindow& w) { return child<QPushButton>(w, "convert")->isEnabled(); }
  bool stop_enabled(ConversionWindow& w) { return child<QPushButton>(w, "stop")->isEnabled(); }
  std::string pane(ConversionWindow& w) {
    return child<QPlainTextEdit>(w, "status")->toPlainText().toStdString();
  }
  std::string log_file() { return read_file(log_path()); }

  // Clicks Convert and waits until the window has handled the job's completion.
  void convert_and_wait(ConversionWindow& w) {
    child<QPushButton>(w, "convert")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.converting(); }, kWaitMs));
  }

  TempDir dir;
  std::string db;
  FakePrompter prompter;
};

TEST_F(WindowTest, FreshWindow) {
  auto w = make_window();
  EXPECT_EQ(w->windowTitle(), "Quorvane");
  EXPECT_FALSE(convert_enabled(*w));
  EXPECT_FALSE(stop_enabled(*w));
  EXPECT_EQ(child<QPushButton>(*w, "stop")->text(), "Stop");
  EXPECT_EQ(child<QLabel>(*w, "ext_label")->text(), ".txt");
  EXPECT_EQ(child<QLineEdit>(*w, "out_name")->text(), "NSRL_Hashes");
  EXPECT_EQ(child<QLineEdit>(*w, "input_path")->text(), "");
  EXPECT_EQ(child<QLineEdit>(*w, "out_folder")->text(), "");
  EXPECT_TRUE(child<QCheckBox>(*w, "dedup")->isChecked());
  EXPECT_EQ(child<QCheckBox>(*w, "dedup")->text(), "Deduplicate (Full DB only)");
  EXPECT_EQ(pane(*w), "");
  EXPECT_TRUE(child<QPlainTextEdit>(*w, "status")->isReadOnly());
  struct Pick {
    const char* key;
    QStringList items;
  };
  for (const Pick& p : {Pick{"hash_type", {"md5", "sha1"}}, Pick{"output_format", {"text", "json"}}}) {
    auto* box = child<QComboBox>(*w, p.key);
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, p.items) << p.key;
    EXPECT_EQ(box->currentIndex(), 0) << p.key;
    EXPECT_FALSE(box->isEditable()) << p.key;
  }
  QList<QSize> icon_sizes = w->windowIcon().availableSizes();
  ASSERT_EQ(icon_sizes.size(), 1);
  EXPECT_EQ(icon_sizes[0], QSize(35, 35));
  // The pane is at least 100 characters by 16 lines.
  auto* status = child<QPlainTextEdit>(*w, "status");
  QFontMetrics fm(status->font());
  EXPECT_GE(status->width(), 100 * fm.horizontalAdvance(QLatin1Char('0')));
  EXPECT_GE(status->height(), 16 * fm.lineSpacing());
}

TEST_F(WindowTest, ExtensionLabelFollowsTheFormat) {
  auto w = make_window();
  auto* format = child<QComboBox>(*w, "output_format");
  auto* label = child<QLabel>(*w, "ext_label");
  child<QLineEdit>(*w, "out_name")->setText("hashes.json");
  format->setCurrentText("json");
  EXPECT_EQ(label->text(), ".json");  // shown even though the name already ends in it
  format->setCurrentText("text");
  EXPECT_EQ(label->text(), ".txt");
}

TEST_F(WindowTest, ConvertFollowsTheForm) {
  auto w = make_window();
  using Case = window_cases::ReadinessCase;
  const std::vector<Case> cases = window_cases::readiness_cases(dir, db);
  for (const Case& c : cases) {
    fill(*w, c.input, c.folder, c.name);
    EXPECT_EQ(convert_enabled(*w), c.enabled) << c.input << " | " << c.folder << " | " << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(WindowTest, FilesAppearingOrVanishingOnDiskMoveTheButton) {
  auto w = make_window();
  std::string input = dir.file("later.db");
  fill(*w, input, dir.file("out"));
  EXPECT_FALSE(convert_enabled(*w));
  write_file(input, "x");  // no widget event: only the timer can notice
  EXPECT_TRUE(QTest::qWaitFor([&] { return convert_enabled(*w); }, kWaitMs));
  fs::remove(input);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !convert_enabled(*w); }, kWaitMs));
}

TEST_F(WindowTest, ConvertWhenNoLongerReadyShowsTheErrorAlone) {
  auto w = make_window();
  std::string input = dir.file("gone.db");
  write_file(input, "x");
  fill(*w, input, dir.file("out"));
  ASSERT_TRUE(convert_enabled(*w));
  fs::remove(input);  // the button has not been set again yet
  child<QPushButton>(*w, "convert")->click();
  EXPECT_EQ(prompter.errors,
            std::vector<std::string>{"Please select a valid input file, output folder, and output filename."});
  EXPECT_EQ(pane(*w), "");
  EXPECT_FALSE(w->converting());
  EXPECT_FALSE(w->job_running());
}

TEST_F(WindowTest, OverwritePromptNoLeavesEverythingAlone) {
  auto w = make_window();
  std::string out = dir.file("out/NSRL_Hashes.txt");
  write_file(out, "keep me\n");
  fill(*w, db, dir.file("out"));
  prompter.answer_yes = false;
  child<QPushButton>(*w, "convert")->click();
  EXPECT_EQ(prompter.questions,
            std::vector<std::string>{"Output file already exists:\n\n" + out + "\n\nOverwrite?"});
  EXPECT_EQ(pane(*w), "");
  EXPECT_FALSE(w->converting());
  EXPECT_FALSE(w->job_running());
  EXPECT_TRUE(convert_enabled(*w));
  EXPECT_EQ(read_file(out), "keep me\n");
}

TEST_F(WindowTest, OverwritePromptYesConverts) {
  auto w = make_window();
  std::string out = dir.file("out/NSRL_Hashes.txt");
  write_file(out, "old content that is longer than the hashes\n");
  fill(*w, db, dir.file("out"));
  prompter.answer_yes = true;
  convert_and_wait(*w);
  EXPECT_EQ(prompter.questions.size(), 1u);
  EXPECT_EQ(read_file(out), "A1MD5\nB2MD5\nC3MD5\n");
}

// A full run of the real engine: the pane shows the request, every log entry of the run (also
// in the log file) and the result; the window's own lines never reach the log file.
TEST_F(WindowTest, RealConversion) {
  struct Case {
    std::string hash, format;
    bool dedup;
    std::string out_name, expected_output;
  };
  const Case cases[] = {
      {"md5", "text", true, "NSRL_Hashes.txt", "A1MD5\nB2MD5\nC3MD5\n"},
      {"sha1", "json", false, "NSRL_Hashes.json", ""},  // compared with the command line
  };
  for (const Case& c : cases) {
    auto w = make_window();
    std::string log_before = log_file();
    fill(*w, "  \"" + db + "\" ", dir.file("out"));
    child<QComboBox>(*w, "hash_type")->setCurrentText(QString::fromStdString(c.hash));
    child<QComboBox>(*w, "output_format")->setCurrentText(QString::fromStdString(c.format));
    child<QCheckBox>(*w, "dedup")->setChecked(c.dedup);
    convert_and_wait(*w);

    std::string out = dir.file("out/" + c.out_name);
    std::string summary = "{'mode': 'db', 'exported': 3, 'view': 'DISTINCT_HASH'}";
    std::string text = pane(*w);
    std::string request = std::string("\nInput:  ") + db + "\nOutput: " + out +
                          "\nHash:   " + c.hash + " | Format: " + c.format +
                          " | Dedup (Full DB): " + (c.dedup ? "True" : "False") +
                          "\n\nStarting conversion...\n";
    std::string result = "\nConversion complete.\nOutput written: " + out + "\nSummary: " + summary + "\n";
    ASSERT_EQ(text.substr(0, request.size()), request);
    ASSERT_GE(text.size(), request.size() + result.size());
    EXPECT_EQ(text.substr(text.size() - result.size()), result);

    // Between them: exactly the log entries this run added to the log file, in order.
    std::string middle = text.substr(request.size(), text.size() - request.size() - result.size());
    std::string log_added = log_file().substr(log_before.size());
    EXPECT_EQ(middle, log_added);
    std::vector<std::string> messages = log_messages(middle);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Processing complete: 3 hashes exported (100.00%)"),
              messages.end());
    for (const char* own : {"Input:", "Starting conversion", "Conversion complete", "Summary:"}) {
      EXPECT_EQ(log_added.find(own), std::string::npos) << own;
    }

    EXPECT_EQ(prompter.infos.back(), "Conversion complete.\n\nOutput:\n" + out);
    EXPECT_EQ(child<QProgressBar>(*w, "progress")->value(), 100);
    EXPECT_TRUE(convert_enabled(*w));
    EXPECT_FALSE(w->job_running());
    if (!c.expected_output.empty()) {
      EXPECT_EQ(read_file(out), c.expected_output);
    } else {
      auto cli = testing::run_quorvane({db, dir.file("cli"), c.hash, c.format});
      ASSERT_EQ(cli.exit_code, 0) << cli.out << cli.err;
      EXPECT_EQ(read_file(out), read_file(dir.file("cli.json")));
    }
  }
  EXPECT_TRUE(prompter.errors.empty());
}

TEST_F(WindowTest, FailedConversionsShowTheEngineMessage) {
  // A schema file without its data beside it, and a folder standing at the output path.
  std::string schema = dir.file("RDS_2024.03.1_modern_minimal.schema.sql");
  write_file(schema, "CREATE TABLE x(y);\n");
  fs::create_directory(dir.file("out/taken.txt"));
  struct Case {
    std::string input, name;
    bool asks;
    std::string message;  // empty: any non-empty platform message
  };
  const Case cases[] = {
      {schema, "h", false,
       "Schema SQL provided but matching .db or *_delta.sql could not be found in the same folder."},
      {db, "taken", true, ""},
  };
  prompter.answer_yes = true;
  for (const Case& c : cases) {
    auto w = make_window();
    std::string log_before = log_file();
    prompter.errors.clear();
    prompter.questions.clear();
    fill(*w, c.input, dir.file("out"), c.name);
    convert_and_wait(*w);
    EXPECT_EQ(prompter.questions.size(), c.asks ? 1u : 0u);
    ASSERT_EQ(prompter.errors.size(), 1u);
    const std::string prefix = "Conversion failed:\n\n";
    ASSERT_EQ(prompter.errors[0].substr(0, prefix.size()), prefix);
    std::string message = prompter.errors[0].substr(prefix.size());
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(message.empty());
    std::string tail = "\nConversion failed:\n" + message + "\n";
    std::string text = pane(*w);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(log_file().find("Conversion failed", log_before.size()), std::string::npos);
    EXPECT_TRUE(convert_enabled(*w));  // idle again, set from the readiness test
    EXPECT_EQ(child<QProgressBar>(*w, "progress")->value(), 0);
  }
  EXPECT_TRUE(fs::is_directory(dir.file("out/taken.txt")));
}

TEST_F(WindowTest, FailureWithoutMessage) {
  struct Case {
    std::function<void()> fail;
    std::string line;
  };
  const Case cases[] = {
      {[] { throw RuntimeFailure(""); }, ""},
      {[] { throw 7; }, "Unknown error"},
  };
  for (const Case& c : cases) {
    prompter.errors.clear();
    auto w = make_window([&](const ConversionRequest&, const RunContext&) -> ConversionSummary {
      c.fail();
      return {};
    });
    fill(*w, db, dir.file("out"));
    convert_and_wait(*w);
    EXPECT_EQ(prompter.errors, std::vector<std::string>{"Conversion failed:\n\n" + c.line});
    std::string tail = "\n\nStarting conversion...\n\nConversion failed:\n" + c.line + "\n";
    EXPECT_EQ(pane(*w).substr(pane(*w).size() - tail.size()), tail);
  }
}

TEST_F(WindowTest, BusyWindowKeepsConvertDisabledAndTheRequestFixed) {
  BlockingConversion job;
  auto w = make_window(job.function());
  fill(*w, db, dir.file("out"));
  child<QPushButton>(*w, "convert")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return job.started.load(); }, kWaitMs));
  EXPECT_TRUE(w->converting());
  EXPECT_FALSE(convert_enabled(*w));
  EXPECT_TRUE(stop_enabled(*w));

  // Edits while busy: the button stays off through several timer passes, the label still
  // follows the format, and the running job keeps its request.
  fill(*w, db, dir.file("out"), "other");
  child<QComboBox>(*w, "output_format")->setCurrentText("json");
  child<QCheckBox>(*w, "dedup")->setChecked(false);
  QTest::qWait(600);
  EXPECT_FALSE(convert_enabled(*w));
  EXPECT_EQ(child<QLabel>(*w, "ext_label")->text(), ".json");
  child<QPushButton>(*w, "convert")->click();  // a disabled button does nothing
  EXPECT_EQ(job.seen.out_path, dir.file("out/NSRL_Hashes.txt"));
  EXPECT_EQ(job.seen.out_fmt, "text");
  EXPECT_TRUE(job.seen.dedup);
  EXPECT_EQ(child<QProgressBar>(*w, "progress")->maximum(), 0);  // busy: no total known

  job.released = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->converting(); }, kWaitMs));
  EXPECT_TRUE(convert_enabled(*w));
  EXPECT_FALSE(stop_enabled(*w));
  EXPECT_EQ(prompter.infos.size(), 1u);
}

// Stop while a conversion runs: the job ends at its next row, the pane says so, nothing pops
// up, and the window is idle and converts again. A Stop that comes after the job's last row
// changes nothing of its result and does not stop the next conversion.
TEST_F(WindowTest, StopEndsTheRunningConversion) {
  struct Case {
    const char* name;
    bool job_sees_stop;
  };
  for (const Case& c : {Case{"stopped at the next row", true}, Case{"stopped too late", false}}) {
    SCOPED_TRACE(c.name);
    prompter = FakePrompter();
    std::atomic<bool> started{false}, released{false}, saw_stop{false};
    StopToken token;  // the job's, which lives as long as the window
    auto w = make_window([&](const ConversionRequest&, const RunContext& run) {
      token = run.stop;
      started = true;
      while (!released && !(c.job_sees_stop && run.stop.requested())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      saw_stop = run.stop.requested();
      if (c.job_sees_stop) run.stop.throw_if_requested();
      return ConversionSummary::db(1, "DISTINCT_HASH");
    });
    fill(*w, db, dir.file("out"));
    child<QPushButton>(*w, "convert")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, kWaitMs));
    ASSERT_TRUE(stop_enabled(*w));
    child<QPushButton>(*w, "stop")->click();
    EXPECT_FALSE(stop_enabled(*w));  // asked once
    EXPECT_FALSE(convert_enabled(*w));
    if (!c.job_sees_stop) {
      QTest::qWait(300);
      EXPECT_TRUE(w->converting());
      released = true;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->converting(); }, kWaitMs));
    EXPECT_TRUE(saw_stop);
    EXPECT_FALSE(token.requested());
    EXPECT_FALSE(stop_enabled(*w));
    EXPECT_TRUE(convert_enabled(*w));
    EXPECT_FALSE(w->job_running());
    EXPECT_TRUE(prompter.errors.empty());
    std::string tail = c.job_sees_stop ? "\n\nStarting conversion...\n\nConversion stopped.\n"
                                       : "\nConversion complete.\n";
    std::string text = pane(*w);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_NE(text.find(tail), std::string::npos) << text;
    EXPECT_EQ(prompter.infos.size(), c.job_sees_stop ? 0u : 1u);

    // And again, to the end this time.
    released = true;
    saw_stop = false;
    convert_and_wait(*w);
    EXPECT_FALSE(saw_stop);
    EXPECT_EQ(prompter.infos.size(), c.job_sees_stop ? 1u : 2u);
    EXPECT_TRUE(prompter.errors.empty());
  }
}

// Stop during a real conversion of a release whose rows take minutes: what was written stays
// as a stop leaves it (a text list of whole lines, no JSON list and no temporary file), the run
// log holds no completion and nothing of the window, and a real conversion follows.
TEST_F(WindowTest, StopARealConversion) {
  std::string slow = dir.file("slow.db");
  testing::make_slow_release(slow, false);
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    bool json = std::string(format) == "json";
    prompter = FakePrompter();
    prompter.answer_yes = true;
    fs::remove_all(dir.file("out"));
    fs::create_directory(dir.file("out"));
    std::string log_before = log_file();
    StopToken token;  // the conversion's, which lives as long as the window
    auto w = make_window([&](const ConversionRequest& r, const RunContext& run) {
      token = run.stop;
      return convert_request(r, run);
    });
    fill(*w, slow, dir.file("out"));
    child<QComboBox>(*w, "output_format")->setCurrentText(format);
    child<QPushButton>(*w, "convert")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pane(*w).find("Estimated progress total") != std::string::npos; }, kWaitMs));
    std::string out = dir.file(json ? "out/NSRL_Hashes.json" : "out/NSRL_Hashes.txt");
    if (json) {
      QTest::qWait(300);  // well inside the row loop
    } else {
      // Rows have reached the file: a stop now has a list to cut to whole lines.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            std::error_code ec;
            uintmax_t size = fs::file_size(out, ec);
            return !ec && size > 0;
          },
          kWaitMs));
    }
    ASSERT_TRUE(w->converting());
    ASSERT_TRUE(stop_enabled(*w));
    child<QPushButton>(*w, "stop")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->converting(); }, kWaitMs));

    std::string text = pane(*w);
    const std::string tail = "\nConversion stopped.\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_TRUE(prompter.errors.empty());
    EXPECT_TRUE(prompter.infos.empty());
    EXPECT_FALSE(stop_enabled(*w));
    EXPECT_TRUE(convert_enabled(*w));
    EXPECT_FALSE(token.requested());

    std::vector<std::string> files = testing::list_dir(dir.file("out"));
    if (json) {
      EXPECT_TRUE(files.empty() || (files.size() == 1 && fs::file_size(out) == 0))
          << files.size() << " files, the first " << files[0];
    } else {
      ASSERT_EQ(files, std::vector<std::string>{"NSRL_Hashes.txt"});
      std::string list = read_file(out);
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(list.back(), '\n') << "ends inside a line";
      int lines = static_cast<int>(std::count(list.begin(), list.end(), '\n'));
      EXPECT_EQ(list, testing::md5_list(lines));
    }

    // The run's entries end with the stop: no completion, no summary, none of the window's
    // lines, and nothing more once the window is idle.
    QTest::qWait(300);
    std::string log_added = log_file().substr(log_before.size());
    std::vector<std::string> messages = log_messages(log_added);
    ASSERT_FALSE(messages.empty());
    for (const std::string& m : messages) {
      for (const char* absent : {"Processing complete", "Summary", "Conversion stopped", "Input:"}) {
        EXPECT_EQ(m.find(absent), std::string::npos) << m;
      }
    }
    EXPECT_EQ(text.find(log_added), text.size() - tail.size() - log_added.size());

    // A real conversion after the stop.
    fill(*w, db, dir.file("out"));
    convert_and_wait(*w);
    EXPECT_TRUE(prompter.errors.empty()) << prompter.errors[0];
    ASSERT_EQ(prompter.infos.size(), 1u);
    if (!json) {
      EXPECT_EQ(read_file(out), "A1MD5\nB2MD5\nC3MD5\n");
    }
    EXPECT_GT(fs::file_size(out), 0u);
  }
}

// The bar's text from a progress source and a clock the test moves: the percentage, and the
// time left once the run has gone ten seconds with rows counted; nothing without a total.
TEST_F(WindowTest, ProgressBarShowsTheTimeLeft) {
  BlockingConversion job;
  ProgressSnapshot snapshot{true, 0, 1000, false};
  int64_t now_ms = 0;
  WindowHooks hooks = window_cases::hooks_of(job.function(), &prompter);
  hooks.progress = [&] { return snapshot; };
  hooks.clock = [&] { return Clock::time_point{} + std::chrono::milliseconds(now_ms); };
  auto w = make_window(std::move(hooks));
  auto* bar = child<QProgressBar>(*w, "progress");
  fill(*w, db, dir.file("out"));
  child<QPushButton>(*w, "convert")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return job.started.load(); }, kWaitMs));

  struct Step {
    int64_t ms;
    uint64_t count, total;
    const char* text;  // nullptr: no total, an indeterminate bar
  };
  const Step steps[] = {
      {0, 0, 1000, "0%"},
      {1000, 100, 1000, "10%"},                   // rows counted from here
      {9000, 500, 1000, "50%"},                   // not yet ten seconds
      {11000, 600, 1000, "60% - about 10 s left"},  // 50 rows a second, 400 to go
      {12000, 700, 0, nullptr},
      {101000, 10100, 760100, "1% - about 2 h 5 min left"},
      {102000, 10200, 10000, "99%"},              // the total was an estimate, and short
  };
  for (const Step& s : steps) {
    now_ms = s.ms;
    snapshot.count = s.count;
    snapshot.total = s.total;
    if (s.text) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 100 && bar->text() == s.text; },
                                  kWaitMs))
          << s.text << " | shown: " << bar->text().toStdString();
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0; }, kWaitMs));
      EXPECT_EQ(bar->text().toStdString().find("left"), std::string::npos);
    }
  }

  job.released = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->converting(); }, kWaitMs));
  EXPECT_EQ(bar->text(), "100%");
  // Log entries are not touched: the pane holds no estimate.
  EXPECT_EQ(pane(*w).find("left"), std::string::npos);
}

struct DropOutcome {
  bool entered = false;  // the drag was accepted over the widget
  bool dropped = false;  // and so was the drop
};

// Drags `urls` (and `text`, when not empty) onto the middle of `on` and drops them there, as Qt
// delivers a drag from another program: the drop goes where the drag entry was taken.
DropOutcome drag_and_drop(QWidget* on, const QList<QUrl>& urls, const QString& text) {
  QMimeData data;
  data.setUrls(urls);
  if (!text.isEmpty()) data.setText(text);
  QPoint at = on->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(on, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.setAccepted(false);
  QApplication::sendEvent(on, &drop);
  return {enter.isAccepted(), drop.isAccepted()};
}

// Drops: one release file fills the input, one folder the output folder, wherever on the
// window it lands; anything else is refused and changes nothing.
TEST_F(WindowTest, DropsFillTheirFields) {
  auto w = make_window();
  auto local = [](const std::string& p) {
    // The one item that is no local file: a web address.
    return p.empty() ? QUrl("https://example.org/rel.db") : QUrl::fromLocalFile(QString::fromStdString(p));
  };
  struct Case {
    const char* name;
    QList<QUrl> urls;
    const char* field;  // nullptr: refused
    std::string value;
  };
  std::vector<Case> cases;
  for (const window_cases::DropCase& d : window_cases::drop_cases(dir, db)) {
    QList<QUrl> urls;
    for (const std::string& p : d.paths) urls << local(p);
    cases.push_back({d.name, urls, d.field, d.value});
  }
  // The window itself, a line edit (which would otherwise take the path as text), and the
  // read-only pane.
  for (const char* target : {"", "out_name", "input_path", "status"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + (*target ? target : "the window"));
      child<QLineEdit>(*w, "input_path")->setText("before");
      child<QLineEdit>(*w, "out_folder")->setText("before");
      child<QLineEdit>(*w, "out_name")->setText("name");
      QWidget* on = *target ? child<QWidget>(*w, target) : w.get();
      // Senders put the paths in as text too, which a line edit would insert.
      QString text;
      for (const QUrl& url : c.urls) text += url.toString() + "\n";
      DropOutcome outcome = drag_and_drop(on, c.urls, text);
      EXPECT_EQ(outcome.entered, c.field != nullptr);
      EXPECT_EQ(outcome.dropped, c.field != nullptr);
      for (const char* key : {"input_path", "out_folder"}) {
        std::string expected = c.field && std::string(key) == c.field ? c.value : "before";
        EXPECT_EQ(child<QLineEdit>(*w, key)->text().toStdString(), expected) << key;
      }
      EXPECT_EQ(child<QLineEdit>(*w, "out_name")->text().toStdString(), "name");
    }
  }
  // A dropped release and folder make the request ready.
  child<QLineEdit>(*w, "out_name")->setText("name");
  for (const std::string& p : {db, dir.file("out")}) drag_and_drop(w.get(), {local(p)}, "");
  EXPECT_TRUE(convert_enabled(*w));
}

// Enter in any field presses Convert when it is enabled, and does nothing when it is not.
TEST_F(WindowTest, EnterInAFieldConverts) {
  for (const char* field : {"input_path", "out_folder", "out_name", "hash_type", "output_format",
                            "dedup"}) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(field);
      fs::remove_all(dir.file("out"));
      fs::create_directory(dir.file("out"));
      auto w = make_window();
      fill(*w, db, dir.file("missing"));
      QTest::keyClick(child<QWidget>(*w, field), key);
      EXPECT_FALSE(w->converting());
      EXPECT_EQ(pane(*w), "");
      EXPECT_TRUE(prompter.errors.empty());

      fill(*w, db, dir.file("out"));
      ASSERT_TRUE(convert_enabled(*w));
      QTest::keyClick(child<QWidget>(*w, field), key);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !w->converting(); }, kWaitMs));
      EXPECT_EQ(read_file(dir.file("out/NSRL_Hashes.txt")), "A1MD5\nB2MD5\nC3MD5\n");
    }
  }
  EXPECT_TRUE(prompter.errors.empty());
}

TEST_F(WindowTest, PickersFillTheirInputs) {
  auto w = make_window();
  child<QLineEdit>(*w, "input_path")->setText(QString::fromStdString(db));
  prompter.picked_file = dir.file("picked.db");
  child<QPushButton>(*w, "input_browse")->click();
  EXPECT_EQ(child<QLineEdit>(*w, "input_path")->text().toStdString(), dir.file("picked.db"));
  EXPECT_EQ(prompter.starts.back(), db);  // starts where the field points

  prompter.picked_folder = dir.file("out");
  child<QPushButton>(*w, "folder_browse")->click();
  EXPECT_EQ(child<QLineEdit>(*w, "out_folder")->text().toStdString(), dir.file("out"));

  prompter.picked_folder.reset();  // cancelled: the field keeps its text
  child<QPushButton>(*w, "folder_browse")->click();
  EXPECT_EQ(child<QLineEdit>(*w, "out_folder")->text().toStdString(), dir.file("out"));
}

// Log entries from several threads reach the pane whole and, per thread, in order.
TEST_F(WindowTest, PaneTakesLogEntriesFromAnyThread) {
  auto w = make_window();
  window_cases::log_from_threads();
  const int entries = window_cases::kLogThreads * window_cases::kLogEntries;
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_messages(pane(*w)).size() == size_t(entries); }, kWaitMs));
  window_cases::expect_entries_in_order(log_messages(pane(*w)));
}

// Exit, or closing the window, while a conversion runs: the window goes at once, the job is
// told to stop, and the run returns with the job's thread ended.
TEST_F(WindowTest, LeavingWhileBusy) {
  for (bool use_exit_button : {true, false}) {
    BlockingConversion job;
    bool window_hidden_at_once = false;
    QTimer::singleShot(0, [&] {
      ConversionWindow* w = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* cw = qobject_cast<ConversionWindow*>(top); cw && cw->isVisible()) w = cw;
      }
      if (!w) {
        ADD_FAILURE() << "no window shown";
        QApplication::quit();
        return;
      }
      fill(*w, db, dir.file("out"));
      child<QPushButton>(*w, "convert")->click();
      EXPECT_TRUE(QTest::qWaitFor([&] { return job.started.load(); }, kWaitMs));
      if (use_exit_button) {
        child<QPushButton>(*w, "Exit")->click();
      } else {
        w->close();
      }
      window_hidden_at_once = !w->isVisible();
    });
    int rc = run_conversion_window(window_cases::hooks_of(job.function(), &prompter));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(window_hidden_at_once);
    EXPECT_TRUE(job.finished);  // the thread was waited for
    EXPECT_TRUE(job.told_to_stop);
    EXPECT_FALSE(job.released);
    EXPECT_TRUE(prompter.errors.empty());  // no pop-up after the window closed
    log("after the window");               // the pane is gone: this must not reach it
  }
}

// A Stop asked after the job's last row (the job ends as if it had not come) does not reach
// the next conversion.
TEST_F(WindowTest, NewConversionClearsAnEarlierStopRequest) {
  std::atomic<bool> real{false};
  auto w = make_window([&](const ConversionRequest& r, const RunContext& run) {
    if (real) return convert_request(r, run);
    while (!run.stop.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ConversionSummary::db(1, "FILE");
  });
  fill(*w, db, dir.file("out"));
  child<QPushButton>(*w, "convert")->click();
  child<QPushButton>(*w, "stop")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->converting(); }, kWaitMs));
  real = true;
  convert_and_wait(*w);
  EXPECT_TRUE(prompter.errors.empty()) << prompter.errors[0];
  EXPECT_EQ(read_file(dir.file("out/NSRL_Hashes.txt")), "A1MD5\nB2MD5\nC3MD5\n");
}

// The icon data itself: a 35 x 35 PNG, 8 bits per channel with alpha, not interlaced, greys
// only, with a transparent ground and something drawn on it.
TEST(WindowIconTest, GreyRgbaPngOnTransparentGround) {
  QByteArray png = QByteArray::fromBase64(QByteArray(WINDOW_ICON_PNG_BASE64));
  ASSERT_GE(png.size(), 33);
  ASSERT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(png.mid(12, 4), QByteArray("IHDR"));
  auto u32 = [&](int at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(u32(16), 35u);  // width
  EXPECT_EQ(u32(20), 35u);  // height
  EXPECT_EQ(png[24], 8);    // bits per channel
  EXPECT_EQ(png[25], 6);    // red, green, blue, alpha
  EXPECT_EQ(png[28], 0);    // not interlaced

  QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
  int transparent = 0, drawn = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb px = image.pixel(x, y);
      if (qAlpha(px) == 0) {
        ++transparent;
        continue;
      }
      ++drawn;
      EXPECT_EQ(qRed(px), qGreen(px)) << x << "," << y;
      EXPECT_EQ(qGreen(px), qBlue(px)) << x << "," << y;
    }
  }
  EXPECT_GT(transparent, 35 * 35 / 4);
  EXPECT_GT(drawn, 35 * 35 / 4);
}

// A picture of the window after a conversion, for the README.
TEST_F(WindowTest, Screenshot) {
  auto w = make_window();
  w->resize(w->sizeHint());
  fill(*w, db, dir.file("out"));
  convert_and_wait(*w);
  QPixmap shot = w->grab();
  std::string path = std::string(GUI_TEST_OUTPUT_DIR) + "/window.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
  QImage back(QString::fromStdString(path));
  EXPECT_EQ(back.size(), w->size());
}

}  // namespace
}  // namespace quorvane
