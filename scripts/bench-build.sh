#!/usr/bin/env bash
# Builds the program and the benchmarks in build-bench/ (or
# $KELMORA_BENCH_BUILD) as the program ships: the package's Release build,
# for a loopback start page (port $KELMORA_BENCH_PORT, default 47813). The
# benchmark scripts call it; a build that is there already is brought up to
# date. With the compiler cache, after scripts/run.sh or the package's build,
# only the start address and the benchmarks themselves are compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${KELMORA_BENCH_PORT:-47813}
build=${KELMORA_BENCH_BUILD:-$root/build-bench}
# A build made when the benchmarks were a project of their own (bench/ as the
# source) cannot be configured from the root: it is made anew.
if [[ -f $build/CMakeCache.txt ]] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
BUILD_DIR=$build scripts/build.sh -DCMAKE_BUILD_TYPE=Release \
  -DKELMORA_BUILD_TESTS=OFF -DKELMORA_BENCH=ON -DKELMORA_START_URL="http://127.0.0.1:$port/" >/dev/null
