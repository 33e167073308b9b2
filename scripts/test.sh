#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. On machines with at
# least four cores (or with KORVANE_SANITIZE_PASS=1) the unit and integration
# tests then run again under ASan/UBSan; KORVANE_SANITIZE_PASS=0 skips that.
# The operator application's tests are part of the same ctest run: widget and
# state tests with QT_QPA_PLATFORM=offscreen, real-window tests under
# xvfb-run; screenshots land in build/operator_app/artefacts/. Both builds
# fail on a compiler warning in the project's own code (KORVANE_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# The trees below take a few GB; say up front when the disk is short of that.
df -h . | sed 's/^/test.sh: /'

# Line tables only: enough for backtraces, a fraction of the disk of full -g.
lean_debug=(-DCMAKE_C_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG'
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG')

# Benchmarks are built where there is time to spare; they never run here.
bench=ON
if [ "$jobs" -lt 4 ]; then bench=OFF; fi

BUILD_DIR=build bash scripts/build.sh "${lean_debug[@]}" -DKORVANE_WERROR=ON -DKORVANE_BUILD_TESTS=ON \
  -DKORVANE_BUILD_BENCH=$bench
(cd build && ctest --output-on-failure -j "$jobs")

sanitize=${KORVANE_SANITIZE_PASS:-auto}
if [ "$sanitize" = auto ]; then
  if [ "$jobs" -ge 4 ]; then sanitize=1; else sanitize=0; fi
fi
if [ "$sanitize" = 1 ]; then
  BUILD_DIR=build-sanitize KORVANE_SANITIZE=1 bash scripts/build.sh "${lean_debug[@]}" -DKORVANE_WERROR=ON \
    -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_OPERATOR_APP=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-sanitize && ctest --output-on-failure -j "$jobs" -L 'unit|integration')
else
  echo "test.sh: sanitizer pass skipped (fewer than 4 cores; KORVANE_SANITIZE_PASS=1 forces it)"
fi
