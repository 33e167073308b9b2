#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recognition server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
# The database lives under APPDATA; on Linux default it to the user's data folder.
export APPDATA=${APPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
exec build/server/korvane_server
