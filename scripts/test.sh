#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then, unless
# KORVANE_SKIP_SANITIZE=1, runs the server tests again under ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

BUILD_DIR=build bash scripts/build.sh -DKORVANE_BUILD_TESTS=ON
(cd build && ctest --output-on-failure -j "$jobs")

if [ "${KORVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  BUILD_DIR=build-sanitize KORVANE_SANITIZE=1 bash scripts/build.sh \
    -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_OPERATOR_APP=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-sanitize && ctest --output-on-failure -j "$jobs" -L 'unit|integration')
fi
