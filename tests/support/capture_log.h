// Collects the run log's console entries in memory for in-process tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "report/run_log.h"
#include "tests/support/test_support.h"

namespace quorvane::testing {

class CapturedLog : public TextDestination {
 public:
  CapturedLog() { set_console_stream(this); }
  ~CapturedLog() override { set_console_stream(nullptr); }
  bool write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(text);
    return true;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  std::vector<std::string> messages() { return log_messages(text()); }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace quorvane::testing
