#!/usr/bin/env bash
# The whole road through the operator application in about a minute, as
# pictures: builds what is missing, then runs the whole-road window test
# (real server, test models, an RTSP clip on loopback, the application under
# Xvfb) and writes its screenshots e2e_01_… into FOLDER.
#
#   scripts/screenshots.sh FOLDER
#
# BUILD_DIR picks the build folder (default build).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 FOLDER" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=OFF
fi
jobs=$(nproc)
if [ "$jobs" -gt 4 ]; then jobs=4; fi
cmake --build "$BUILD_DIR" -j "$jobs" --target app_e2e_whole_road_wtest
rm -f "$out"/e2e_*.png
KORVANE_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD_DIR/operator_app/app_e2e_whole_road_wtest"
echo "screenshots in $out:"
ls "$out"/e2e_*.png
