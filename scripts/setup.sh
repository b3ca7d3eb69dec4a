#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking Quorvane need, and
# any further packages named as arguments (scripts/setup.sh patchelf ...). Safe to run again:
# packages already present are skipped, and apt is only asked when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libsqlite3-dev sqlite3
  libfmt-dev libabsl-dev
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xauth hyperfine
  "$@"
)

"$(dirname "$0")/install-missing.sh" "${PACKAGES[@]}"
