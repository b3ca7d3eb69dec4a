// Test helpers that start the programs under test, through Child (POSIX only: the Windows
// build runs its unit tests alone, and its end-to-end tests from the Linux suite).
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace quorvane::testing {

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env_extra) {
  // Ten minutes: far beyond any run of the suite, so only a hang reaches it.
  Child child(exe, args, cwd, Child::Stdout::kCaptured, env_extra);
  bool ended = false;
  RunResult r = child.finish(std::chrono::minutes(10), &ended);
  if (!ended) r.err += "\n[test] the program did not end within 10 minutes and was killed\n";
  return r;
}

RunResult run_quorvane(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(quorvane_exe(), args, cwd);
}

}  // namespace quorvane::testing
