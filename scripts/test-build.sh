#!/usr/bin/env bash
# Configures and builds the test build in build-test/ (or
# $KELMORA_TEST_BUILD): clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, every test, the fuzz targets (the libraries
# they fuzz carry libFuzzer's coverage hooks), and the compile commands
# scripts/lint.sh reads. Used by scripts/test.sh and scripts/fuzz.sh.
#
#   scripts/test-build.sh               everything
#   scripts/test-build.sh TARGET...     only these targets (and what they need)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_TEST_BUILD:-$root/build-test}
scripts/install-deps.sh clang-14 libclang-rt-14-dev
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi
# Unoptimised with line tables only: quicker to build than an optimised build
# with full debug information, reports still name file and line, and the
# engine the tests spend their time in is not built here anyway.
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$root" -B "$build" "${launcher[@]}" -DKELMORA_SANITIZE=ON \
  -DKELMORA_FUZZ=ON -DKELMORA_WERROR=ON -DCMAKE_BUILD_TYPE=None -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS="-O0 -g1" -DCMAKE_C_FLAGS="-O0 -g1" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
rm -f "$build/.built"
cmake --build "$build" -j"$(nproc)" "${targets[@]}" >/dev/null
# Everything is built: others may read the build from here on (CI starts the
# Release build and the lint beside the tests once it sees this).
if (($# == 0)); then touch "$build/.built"; fi
