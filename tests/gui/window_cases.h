// What the tests of the Qt window and of the Win32 window share: the release rows they
// convert, a prompter that answers the dialogs, a conversion held open, log entries from
// several threads for the pane, and the tables of cases that are the same for both windows
// (the readiness test, drops).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/summary.h"
#include "gui/conversion_job.h"
#include "gui/prompter.h"
#include "gui/window_logic.h"
#include "report/run_log.h"
#include "tests/support/test_support.h"

namespace quorvane::window_cases {

inline const std::string kRows =
    "INSERT INTO FILE VALUES('C3','C3SHA1','C3MD5','00','c.dll',1,1);"
    "INSERT INTO FILE VALUES('A1','A1SHA1','A1MD5','00','a.dll',1,1);"
    "INSERT INTO FILE VALUES('B2','B2SHA1','B2MD5','00','b.dll',1,1);"
    "INSERT INTO FILE VALUES('A1','A1SHA1','A1MD5','00','a copy.dll',1,2);";

// The text list of kRows in md5.
inline const std::string kMd5List = "A1MD5\nB2MD5\nC3MD5\n";

// Answers the window's dialogs and remembers what they said.
class FakePrompter : public Prompter {
 public:
  void error(const std::string& text) override { errors.push_back(text); }
  void info(const std::string& text) override { infos.push_back(text); }
  bool ask_yes_no(const std::string& text) override {
    questions.push_back(text);
    return answer_yes;
  }
  std::optional<std::string> pick_input_file(const std::string& start) override {
    starts.push_back(start);
    return picked_file;
  }
  std::optional<std::string> pick_output_folder(const std::string& start) override {
    starts.push_back(start);
    return picked_folder;
  }

  std::vector<std::string> errors, infos, questions, starts;
  bool answer_yes = false;
  std::optional<std::string> picked_file, picked_folder;
};

// The hooks of a window with the given conversion and prompter, the rest as the window's own.
inline WindowHooks hooks_of(ConvertFunction convert, Prompter* prompter) {
  WindowHooks hooks;
  hooks.convert = std::move(convert);
  hooks.prompter = prompter;
  return hooks;
}

// A conversion that runs until released or cancelled, so a test can look at the busy window.
class BlockingConversion {
 public:
  ConvertFunction function() {
    return [this](const ConversionRequest& r, const RunContext& run) {
      seen = r;
      stop = run.stop;
      started = true;
      while (!released && !run.stop.requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      told_to_stop = run.stop.requested();
      finished = true;
      run.stop.throw_if_requested();
      return ConversionSummary::db(1, "FILE");
    };
  }
  ConversionRequest seen;
  StopToken stop;  // the job's: it lives as long as the window
  std::atomic<bool> started{false}, released{false}, finished{false}, told_to_stop{false};
};

// Log entries from several threads at once, as a conversion's threads log them.
constexpr int kLogThreads = 3, kLogEntries = 200;
inline void log_from_threads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kLogThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLogEntries; ++i) {
        log("thread " + std::to_string(t) + " entry " + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
}

// The pane's `messages` hold every entry of log_from_threads whole and, per thread, in order.
inline void expect_entries_in_order(const std::vector<std::string>& messages) {
  std::vector<int> next(kLogThreads, 0);
  for (const std::string& m : messages) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(m.c_str(), "thread %d entry %d", &t, &i), 2) << m;
    ASSERT_TRUE(t >= 0 && t < kLogThreads) << m;
    EXPECT_EQ(i, next[t]++) << m;
  }
}

// The form and whether Convert is enabled for it.
struct ReadinessCase {
  std::string input, folder, name;
  bool enabled;
};

// In `dir`, which holds the release `db` and the folder "out"; makes the files the cases need.
inline std::vector<ReadinessCase> readiness_cases(const testing::TempDir& dir,
                                                  const std::string& db) {
  testing::write_file(dir.file("UPPER.SQL"), "x");
  testing::write_file(dir.file("rel.txt"), "x");
  std::filesystem::create_directory(dir.file("folder.db"));
  return {
      {db, dir.file("out"), "NSRL_Hashes", true},
      {"  \"" + db + "\"  ", " \"" + dir.file("out") + "\"", "  h  ", true},
      {dir.file("UPPER.SQL"), dir.file("out"), "h", true},
      {dir.file("rel.txt"), dir.file("out"), "h", false},
      {dir.file("folder.db"), dir.file("out"), "h", false},
      {db, dir.file("missing"), "h", false},
      {db, dir.file("out"), "   ", false},
      {"", dir.file("out"), "h", false},
  };
}

// Items dropped on the window and the field they fill.
struct DropCase {
  const char* name;
  std::vector<std::string> paths;  // local paths; an empty one stands for a web address
  const char* field;               // "input_path" or "out_folder"; nullptr: refused
  std::string value;
};

// In `dir`, which holds the release `db` and the folder "out"; makes the files the cases need.
inline std::vector<DropCase> drop_cases(const testing::TempDir& dir, const std::string& db) {
  testing::write_file(dir.file("UPPER.SQL"), "x");
  testing::write_file(dir.file("notes.txt"), "x");
  std::filesystem::create_directory(dir.file("folder.db"));
  return {
      {"database", {db}, "input_path", db},
      {"upper-case SQL", {dir.file("UPPER.SQL")}, "input_path", dir.file("UPPER.SQL")},
      {"folder", {dir.file("out")}, "out_folder", dir.file("out")},
      {"folder named like a database", {dir.file("folder.db")}, "out_folder",
       dir.file("folder.db")},
      {"other extension", {dir.file("notes.txt")}, nullptr, ""},
      {"missing file", {dir.file("gone.db")}, nullptr, ""},
      {"two files", {db, dir.file("UPPER.SQL")}, nullptr, ""},
      {"file and folder", {dir.file("out"), db}, nullptr, ""},
      {"not local", {""}, nullptr, ""},
      {"nothing", {}, nullptr, ""},
  };
}

}  // namespace quorvane::window_cases
