#!/usr/bin/env bash
# Installs what is missing, builds KELMORA as it ships (the package's Release
# build, in build-release/) and runs it. Without a display it runs under a
# virtual one, saves a screenshot a few seconds after start and then closes
# the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=build-release scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKELMORA_BUILD_TESTS=OFF

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build-release/kelmora
fi

shot="$PWD/kelmora-screenshot.png"
xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  build-release/kelmora &
  pid=$!
  sleep "${KELMORA_SHOT_DELAY:-6}"
  import -window root "$1"
  kill -TERM "$pid"
  wait "$pid"
' _ "$shot"
echo "KELMORA ran under a virtual display; screenshot: $shot"
