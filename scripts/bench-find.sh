#!/usr/bin/env bash
# Find bar benchmark: time from the last key typed to the count shown, on a
# page of 5,000 paragraphs, for the bar as built and for a search and full
# count at every key. Builds in build-bench/. Figures only.
#
#   scripts/bench-find.sh [--runs N] [--interval-ms MS] [--text WORD] [--bar-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_BENCH_BUILD:-$root/build-bench}
scripts/bench-build.sh
exec xvfb-run -a -s "-screen 0 1440x900x24" "$build/bench_find_typing" "$@"
