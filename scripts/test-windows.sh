#!/usr/bin/env bash
# Builds the Windows command line and its unit tests (scripts/build-windows.sh) and runs the
# tests under wine with ctest, in build-windows/build. Ends with ctest's summary line, and
# exits non-zero when a test fails. Extra arguments go to ctest (-R NAME ...).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/build-windows.sh
. "$root/scripts/windows-wine-env.sh"

log=$(mktemp)
set +e
# Now and then a wine process ends with status 1 and no output on either stream, a different
# test each time, each passing on its own: such a test gets a second run, and its first failure
# stays in the log above ctest's summary.
ctest --test-dir build-windows/build --output-on-failure -j"$(nproc)" --timeout 300 \
  --repeat until-pass:2 "$@" 2>&1 |
  tee "$log"
rc=${PIPESTATUS[0]}
set -e
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
rm -f "$log"
echo "windows: ${summary:-no tests ran}"
[ -n "$summary" ] || exit 1
exit "$rc"
