#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent:
# the package index is refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config git
  # server libraries
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev
  libsqlite3-dev libsqlitecpp-dev
  libopencv-dev libonnx-dev libprotobuf-dev
  libicu-dev libsodium-dev liboath-dev libqrencode-dev libyaml-cpp-dev
  libcairo2-dev libpango1.0-dev libjpeg62-turbo-dev fonts-liberation2 fonts-droid-fallback
  libspdlog-dev libfmt-dev
  # programs the server runs
  ffmpeg
  # operator application
  qt6-base-dev qt6-websockets-dev xvfb xauth fonts-dejavu-core
  # the accessibility bus for the window tests (dbus-run-session, at-spi-bus-launcher)
  # and a reader of the tree over it
  dbus at-spi2-core python3-dbus
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-onnx python3-numpy python3-opencv python3-websockets
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-plugins-bad gstreamer1.0-libav
  oathtool zbar-tools poppler-utils curl wrk sqlite3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
