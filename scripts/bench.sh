#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (scripts/bench-build.sh) and runs the
# hot-path ones. Timings only: nothing here passes or fails a test run.
#
#   scripts/bench.sh                 every hot-path benchmark
#   scripts/bench.sh REGEX [args]    only those whose names match, with
#                                    further Google Benchmark options
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_BENCH_BUILD:-$root/build-bench}

scripts/bench-build.sh
filter=${1:-.}
shift || true
# Repetitions with medians, so one busy moment on the machine does not set
# the figure.
"$build/bench_hot_paths" --benchmark_filter="$filter" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_display_aggregates_only=true "$@"
