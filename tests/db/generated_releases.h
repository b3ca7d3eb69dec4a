// A test suite's generated releases: minimal and full, in key and random layouts, made once for
// the suite by the release generator.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace quorvane::testing {

template <int kRows, int kSeed>
class GeneratedReleases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    for (const char* kind : {"minimal", "full"}) {
      for (const char* layout : {"key", "random"}) {
        RunResult r = run_program(GENRELEASE_EXE,
                                  {"--kind", kind, "--rows", std::to_string(kRows), "--seed",
                                   std::to_string(kSeed), "--layout", layout, "--out",
                                   release(kind, layout)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
      }
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string release(const std::string& kind, const std::string& layout = "key") {
    return dir_->file(kind + "-" + layout + ".db");
  }

  static inline std::unique_ptr<TempDir> dir_;
};

}  // namespace quorvane::testing
