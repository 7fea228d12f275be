#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the fast tests and the
# tests in the real engine (under a virtual display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
xvfb-run -a -s "-screen 0 1440x900x24" ctest --output-on-failure -j2 --timeout 120
