// Collects the run log's console entries in memory for in-process tests.
#pragma once

#include <string>
#include <vector>

#include "report/mutex.h"
#include "report/run_log.h"
#include "tests/support/test_support.h"

namespace quorvane::testing {

// Installs itself as the console stream on construction and clears the stream on destruction,
// without restoring an earlier one, so captures should not overlap. The mutex lets a meter thread
// write while the test reads; text() hands out a copy for messages() to split.
class CapturedLog : public TextDestination {
 public:
  CapturedLog() { set_console_stream(this); }
  ~CapturedLog() override { set_console_stream(nullptr); }
  bool write(std::string_view text) override {
    MutexLock lock(mu_);
    text_.append(text);
    return true;
  }
  std::string text() {
    MutexLock lock(mu_);
    return text_;
  }
  std::vector<std::string> messages() { return log_messages(text()); }

 private:
  Mutex mu_;
  std::string text_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quorvane::testing
