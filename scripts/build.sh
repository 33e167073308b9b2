#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR picks the build folder;
# KORVANE_SANITIZE=1 builds with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${KORVANE_SANITIZE:-0}
if [ "$SANITIZE" = 1 ]; then san=ON; else san=OFF; fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DKORVANE_SANITIZE=$san "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
