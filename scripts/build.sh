#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments go to the
# configure step, e.g. -DKELMORA_START_URL=http://127.0.0.1:8000/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Names under the checkout are hashed relative to the folder compiled in,
  # so two builds of the same kind in sibling folders (build-release/ and
  # build-bench/) share their objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi
# Warnings are errors for the project's own builds (off by default for anyone
# else); an argument given here can still turn it off.
cmake -S . -B "$build_dir" "${launcher[@]}" -DKELMORA_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
