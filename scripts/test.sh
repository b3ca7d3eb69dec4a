#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs every test:
#   1. the whole suite (build/),
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan),
#   3. the whole suite again under ThreadSanitizer (build/tsan),
#   4. a clang build with its thread-safety analysis as errors (build/tsa): every mutex says
#      what it guards, and the compiler checks each use,
#   5. a short run of every fuzz target, seeded from its committed corpus (build/fuzz),
#   6. the portable folder in a minimal Debian root (tests/bundle/bundle_test.sh),
#   7. the Windows build (scripts/test-windows.sh): its unit tests and window tests under wine,
#      then the suites that run the executable (ctest label "program") again, against
#      quorvane.exe in wine, its window driven from another process among them.
# Any sanitizer report fails the run. `scripts/test.sh --quick` runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
fuzz_seconds=45

scripts/build.sh

passed=0
failed=0
status=0

# Starts step $1 of the log, with the time since the run began.
step() {
  echo "== $1 (at $((SECONDS / 60))m$((SECONDS % 60))s)"
}

# Adds the counts of the last ctest summary line in log $1 to the totals; a log without one
# counts as one failure.
count_ctest() {
  local line total bad
  line=$(grep -E '^(windows: )?[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" |
    tail -n 1 || true)
  if [ -n "$line" ]; then
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    failed=$((failed + 1))
  fi
}

# Runs ctest in build folder $1 (further ctest arguments after the label $2) and adds its
# counts to the totals.
run_suite() {
  local dir=$1 label=$2 log
  shift 2
  log=$(mktemp)
  step "$label"
  # Two tests of one name would run as one; a name printed from a value can do that.
  local twins
  twins=$(cd "$dir" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort | uniq -d)
  if [ -n "$twins" ]; then
    echo "tests named twice in $dir:"
    echo "$twins"
    failed=$((failed + 1))
    status=1
  fi
  set +e
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900 \
    "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  count_ctest "$log"
  rm -f "$log"
  [ "$rc" -eq 0 ] || status=1
}

# Configures and builds a variant in build folder $1 with compile flags $2 and CMake options
# $3...: the checking builds take less optimization than the program (-O1 for the sanitizers,
# -O0 for the analysis), so that they build in less time.
build_variant() {
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_C_FLAGS=$flags" -DQUORVANE_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

run_suite build "tests"

if [ "$quick" -eq 0 ]; then
  supp="$root/tests/sanitizers"
  build_variant build/asan "-O1 -g" -DQUORVANE_SANITIZE=address,undefined
  ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp" \
    run_suite build/asan "tests under AddressSanitizer + UndefinedBehaviorSanitizer"

  build_variant build/tsan "-O1 -g" -DQUORVANE_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
    run_suite build/tsan "tests under ThreadSanitizer"

  step "clang build with -Wthread-safety -Werror"
  if CC=clang CXX=clang++ build_variant build/tsa "-O0 -Wthread-safety -Werror"; then
    echo "thread-safety build: clean"
    passed=$((passed + 1))
  else
    echo "thread-safety build: FAILED"
    failed=$((failed + 1))
    status=1
  fi

  step "fuzz targets, ${fuzz_seconds}s each, $(nproc) at a time"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_FUZZ=ON -DQUORVANE_GUI=OFF -DQUORVANE_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j"$(nproc)" --target quorvane_fuzzers
  fuzz_dir=$(mktemp -d)
  # Runs fuzz target $1 for fuzz_seconds from a copy of its corpus; leaves its log and status.
  fuzz_one() {
    local target=$1 name work
    name=$(basename "$target")
    work="$fuzz_dir/$name"
    mkdir -p "$work/corpus"
    cp -r "tests/fuzz/corpus/${name#fuzz_}/." "$work/corpus/" 2>/dev/null || true
    (cd "$work" && "$root/$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
        -print_final_stats=1 corpus >log 2>&1) && echo 0 >"$work/rc" || echo 1 >"$work/rc"
  }
  targets=()
  for f in build/fuzz/tests/fuzz/fuzz_*; do
    [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
  done
  for ((i = 0; i < ${#targets[@]}; i += $(nproc))); do
    for target in "${targets[@]:i:$(nproc)}"; do
      fuzz_one "$target" &
    done
    wait
  done
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    work="$fuzz_dir/$name"
    if [ "$(cat "$work/rc" 2>/dev/null)" = 0 ]; then
      echo "fuzz $name: $(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs, clean"
      passed=$((passed + 1))
    else
      echo "fuzz $name: FAILED (crash input left in $work)"
      tail -n 60 "$work/log" 2>/dev/null || true
      failed=$((failed + 1))
      status=1
    fi
  done
  step "portable folder"; if tests/bundle/bundle_test.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

  step "Windows build: unit tests under wine"
  windows_log=$(mktemp)
  set +e
  scripts/test-windows.sh 2>&1 | tee "$windows_log"
  rc=${PIPESTATUS[0]}
  set -e
  count_ctest "$windows_log"
  rm -f "$windows_log"
  [ "$rc" -eq 0 ] || status=1
  if [ -x build-windows/build/app/quorvane.exe ]; then
    # The suites start a script beside quorvane.exe that starts it in wine.
    printf '#!/bin/sh\nexec wine "$(dirname "$0")/quorvane.exe" "$@"\n' \
      >build-windows/build/app/quorvane-wine
    chmod +x build-windows/build/app/quorvane-wine
    # And one beside the program that drives quorvane.exe's window from another process.
    printf '#!/bin/sh\nexec wine "$(dirname "$0")/window_driver.exe" "$@"\n' \
      >build-windows/build/tests/gui/window-driver-wine
    chmod +x build-windows/build/tests/gui/window-driver-wine
    . scripts/windows-wine-env.sh
    # About one run in eight, one case sees its wine process end with status 1 and no output
    # on either stream (a different case each time, each passing on its own): such a case
    # gets a second run, and its first failure stays in the log above ctest's summary.
    QUORVANE_TEST_EXE="$root/build-windows/build/app/quorvane-wine" QUORVANE_TEST_WINDOWS=1 \
      QUORVANE_TEST_WINDOW_DRIVER="$root/build-windows/build/tests/gui/window-driver-wine" \
      run_suite build "the suites that run the executable, against quorvane.exe in wine" \
      -L program --repeat until-pass:2
  fi
fi

echo "all: $passed passed, $failed failed"
echo "in $((SECONDS / 60))m$((SECONDS % 60))s"
exit "$status"
